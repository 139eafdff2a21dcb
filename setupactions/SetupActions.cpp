// The package's custom actions, each a DLL entry point that Windows Installer calls with the
// install's handle: the first install's preparation of the engine's data folder and the
// service's configure step. They run the very code of the service program's switches, and send
// its lines into the install log, where an administrator who reads why an install failed
// looks, instead of the console that an action has none of.

#include "common/TextConversion.h"
#include "platform/win32/UniqueMsiHandle.h"
#include "service/host/EngineDataFolder.h"
#include "service/host/ServiceConfigureStep.h"

#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <exception>
#include <string>

namespace {

using Sorvane::ServiceHost::StepEcho;
using Sorvane::ServiceHost::StepLine;
using Sorvane::Win32::UniqueMsiHandle;

// One line of the install log, as an informative message that is logged and never shown. The
// text goes in a field of its own behind a template that only names it, so that brackets in a
// path are never read as the installer's properties.
void LogLine(MSIHANDLE install, const std::string& line) {
  const UniqueMsiHandle record(MsiCreateRecord(1));
  if (!record) return;
  const std::wstring text = Sorvane::ToUtf16(line);
  if (MsiRecordSetStringW(record.Get(), 0, L"[1]") != ERROR_SUCCESS ||
      MsiRecordSetStringW(record.Get(), 1, text.c_str()) != ERROR_SUCCESS) {
    return;
  }
  // What the installer answers is whether a user interface handled the message; the log
  // takes it either way, and the step goes on either way.
  (void)MsiProcessMessage(install, INSTALLMESSAGE_INFO, record.Get());
}

// Every line of a step, named by its action (each entry point is named as the package's action
// that calls it), so that the log says which step did what.
StepEcho InstallLogEcho(MSIHANDLE install, const char* action) {
  return [install, action](StepLine kind, const std::string& line) {
    const char* marker = kind == StepLine::Failed ? " failed: " : ": ";
    LogLine(install, std::string(action) + marker + line);
  };
}

// A deferred action reads what the install gave it from CustomActionData alone: the session's
// other properties are gone by the time the script runs.
std::wstring CustomActionData(MSIHANDLE install) {
  DWORD length = 0;
  wchar_t empty[1] = L"";
  if (MsiGetPropertyW(install, L"CustomActionData", empty, &length) != ERROR_MORE_DATA) return {};
  std::wstring value(length + 1, L'\0');
  length = static_cast<DWORD>(value.size());
  if (MsiGetPropertyW(install, L"CustomActionData", value.data(), &length) != ERROR_SUCCESS) return {};
  value.resize(length);
  return value;
}

// Runs one step; whatever it throws (it allocates) fails the install with a reason rather than
// ending the installer's process.
template <typename Step>
UINT RunStep(MSIHANDLE install, const char* action, Step&& step) {
  const StepEcho echo = InstallLogEcho(install, action);
  try {
    return step(echo) ? ERROR_SUCCESS : ERROR_INSTALL_FAILURE;
  } catch (const std::exception& error) {
    echo(StepLine::Failed, error.what());
  } catch (...) {
    echo(StepLine::Failed, "an unknown exception");
  }
  return ERROR_INSTALL_FAILURE;
}

}  // namespace

// Before the package creates and locks its folders, at a first install: a data folder that
// someone made before the product ever owned it is moved aside. CustomActionData holds the
// package's CommonAppDataFolder, the ProgramData that the package's own folders go into.
extern "C" __declspec(dllexport) UINT __stdcall PrepareDataFolder(MSIHANDLE install) {
  return RunStep(install, "PrepareDataFolder", [install](const StepEcho& echo) {
    std::wstring programData = CustomActionData(install);
    // The installer gives folders with a backslash at the end; the guard joins its names on.
    while (programData.size() > 3 && programData.back() == L'\\') programData.pop_back();
    if (programData.empty()) {
      echo(StepLine::Failed, "the install gave no ProgramData folder (CustomActionData is empty)");
      return false;
    }
    return !Sorvane::ServiceHost::SecureEngineDataFolderIn(programData,
                                                           Sorvane::ServiceHost::DataFolderMode::FirstInstall, echo)
                .path.empty();
  });
}

// Once the service exists and before it starts: its recovery after a failure and its
// preshutdown timeout.
extern "C" __declspec(dllexport) UINT __stdcall ConfigureServiceRecovery(MSIHANDLE install) {
  return RunStep(install, "ConfigureServiceRecovery",
                 [](const StepEcho& echo) { return Sorvane::ServiceHost::ConfigureInstalledService(echo); });
}
