@echo off
rem Stops SorvaneVelmoraService if it runs, removes it from the service control manager,
rem removes its event source and the LOG folder beside the executable (log files included).
rem Usage: uninstall-service.cmd [folder]  default: the folder of this script.
rem Removing what is already gone is not an error; exit code 0 when nothing is left.
setlocal EnableExtensions
set "SERVICE=SorvaneVelmoraService"
set "EVENTSOURCE=HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\%SERVICE%"
set "FOLDER=%~1"
if "%FOLDER%"=="" set "FOLDER=%~dp0"
if "%FOLDER:~-1%"=="\" set "FOLDER=%FOLDER:~0,-1%"
set "FAILED=0"

sc query %SERVICE% >nul 2>&1
if errorlevel 1 goto service_removed

sc stop %SERVICE% >nul 2>&1
rem Give it up to 30 seconds to reach STOPPED; a service that is still running would keep
rem its registration alive after sc delete.
for /l %%i in (1,1,30) do (
  sc query %SERVICE% | find "STOPPED" >nul
  if not errorlevel 1 goto stopped
  ping -n 2 127.0.0.1 >nul
)
echo uninstall-service: %SERVICE% did not stop
set "FAILED=1"
:stopped
sc delete %SERVICE% >nul 2>&1
rem The service manager may keep an entry marked for deletion a little longer while a
rem handle to it is still open somewhere.
for /l %%i in (1,1,15) do (
  sc query %SERVICE% >nul 2>&1
  if errorlevel 1 goto service_removed
  ping -n 2 127.0.0.1 >nul
)
echo uninstall-service: %SERVICE% is still registered
set "FAILED=1"

:service_removed
reg delete "%EVENTSOURCE%" /f >nul 2>&1
if exist "%FOLDER%\LOG\" rmdir /s /q "%FOLDER%\LOG"
if exist "%FOLDER%\LOG\" (
  echo uninstall-service: cannot remove "%FOLDER%\LOG"
  set "FAILED=1"
)
if "%FAILED%"=="1" exit /b 1
echo Uninstalled %SERVICE%
exit /b 0
