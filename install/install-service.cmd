@echo off
rem Registers SorvaneVelmoraService with the service control manager (start type automatic),
rem creates the LOG folder beside the executable and the event source for start-up errors.
rem Usage: install-service.cmd [folder]    folder holding SorvaneVelmoraService.exe;
rem                                        default: the folder of this script.
rem Run as an administrator. Exit code 0 when everything is in place.
setlocal EnableExtensions
set "SERVICE=SorvaneVelmoraService"
set "EVENTSOURCE=HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\%SERVICE%"
set "FOLDER=%~1"
if "%FOLDER%"=="" set "FOLDER=%~dp0"
if "%FOLDER:~-1%"=="\" set "FOLDER=%FOLDER:~0,-1%"
set "EXE=%FOLDER%\SorvaneVelmoraService.exe"

if not exist "%EXE%" (
  echo install-service: "%EXE%" not found
  exit /b 1
)
sc query %SERVICE% >nul 2>&1
if not errorlevel 1 (
  echo install-service: %SERVICE% is already installed; run uninstall-service.cmd first
  exit /b 1
)

rem The service writes its log here once a client switches debug logging on; it does not
rem create the folder itself.
if not exist "%FOLDER%\LOG\" mkdir "%FOLDER%\LOG"
if not exist "%FOLDER%\LOG\" (
  echo install-service: cannot create "%FOLDER%\LOG"
  exit /b 1
)

rem The path is quoted inside binPath: unquoted, a folder with blanks would let the service
rem manager start a program planted at the first blank.
sc create %SERVICE% binPath= "\"%EXE%\"" start= auto >nul
if errorlevel 1 (
  echo install-service: sc create failed
  exit /b 1
)

reg add "%EVENTSOURCE%" /v EventMessageFile /t REG_EXPAND_SZ /d "%EXE%" /f >nul
if errorlevel 1 goto eventsource_failed
reg add "%EVENTSOURCE%" /v TypesSupported /t REG_DWORD /d 7 /f >nul
if errorlevel 1 goto eventsource_failed

echo Installed %SERVICE% from %FOLDER%
exit /b 0

:eventsource_failed
echo install-service: cannot register the event source; undoing the installation
sc delete %SERVICE% >nul 2>&1
reg delete "%EVENTSOURCE%" /f >nul 2>&1
exit /b 1
