#include "service/host/EngineDataFolder.h"

#include "common/SystemNames.h"
#include "common/TextConversion.h"
#include "platform/win32/UniqueHandle.h"

#include "SorvaneVelmoraServiceMessages.h"

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <cwchar>
#include <string>

namespace Sorvane::ServiceHost {
namespace {

// Not a fixed C:\ProgramData: where the system keeps it elsewhere, the package creates and
// locks the folder there (CommonAppDataFolder is this known folder), and a fixed path would
// be a second, unlocked folder that any user may create.
std::wstring ProgramDataFolder() {
  PWSTR path = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DEFAULT, nullptr, &path);
  std::wstring folder = SUCCEEDED(result) && path != nullptr ? path : L"";
  CoTaskMemFree(path);
  return folder;
}

std::wstring TimeStamp() {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  wchar_t text[32];
  swprintf(text, sizeof(text) / sizeof(text[0]), L"%04u%02u%02u-%02u%02u%02u", now.wYear, now.wMonth, now.wDay,
           now.wHour, now.wMinute, now.wSecond);
  return text;
}

void Report(ReportKind kind, const std::string& text, DataFolderMode mode, const StepEcho& echo) {
  if (echo) {
    echo(kind == ReportKind::Failed          ? StepLine::Failed
         : kind == ReportKind::NoAccessLists ? StepLine::Note
                                             : StepLine::Did,
         text);
  }
  const Win32::UniqueEventSource source(RegisterEventSourceW(nullptr, SystemNames::kServiceName));
  if (!source) return;
  WORD type = EVENTLOG_WARNING_TYPE;
  DWORD id = SVC_DATA_FOLDER_RECLAIMED;
  switch (kind) {
    case ReportKind::Failed:
      type = EVENTLOG_ERROR_TYPE;
      id = mode == DataFolderMode::FirstInstall ? SVC_DATA_FOLDER_INSTALL_STOPPED : SVC_DATA_FOLDER_FAILED;
      break;
    case ReportKind::NoAccessLists:
      type = EVENTLOG_INFORMATION_TYPE;
      id = SVC_DATA_FOLDER_NOTE;
      break;
    case ReportKind::LinkRemoved:
    case ReportKind::HardLinkRemoved:
    case ReportKind::MovedAside:
    case ReportKind::Reclaimed:
      break;
  }
  const std::wstring wide = ToUtf16(text);
  LPCWSTR strings[2] = {SystemNames::kServiceName, wide.c_str()};
  if (!ReportEventW(source.Get(), type, 0, id, nullptr, 2, 0, strings, nullptr) && echo) {
    // Where the text went to a console or an install log, so does the reason it is missing
    // from the event log; otherwise there is no other place left to say it.
    echo(StepLine::Note, "the event log refused the entry above: Windows error " + std::to_string(GetLastError()));
  }
}

}  // namespace

EngineDataFolder SecureEngineDataFolder(DataFolderMode mode, const StepEcho& echo) {
  const std::wstring programData = ProgramDataFolder();
  if (programData.empty()) {
    EngineDataFolder folder;
    folder.failure = DataFolderFailure::NotMadeOurs;
    folder.failureText = "the known folder ProgramData could not be resolved";
    Report(ReportKind::Failed, folder.failureText, mode, echo);
    return folder;
  }
  return SecureEngineDataFolderIn(programData, mode, echo);
}

EngineDataFolder SecureEngineDataFolderIn(const std::wstring& programData, DataFolderMode mode, const StepEcho& echo) {
  EngineDataFolder folder;
  folder.hold = std::make_unique<Win32DataFolderFileSystem>(SystemNames::kFolderSecurity);
  const DataFolderOutcome outcome = SecureDataFolder(*folder.hold, programData, SystemNames::kDataMakerFolder,
                                                     SystemNames::kDataProductFolder, mode, TimeStamp());
  for (const DataFolderReport& report : outcome.reports) Report(report.kind, report.text, mode, echo);
  folder.path = outcome.engineFolder;
  folder.failure = outcome.failure;
  folder.failureText = outcome.failureText;
  // A step that had nothing to change says so too: an install log without a word from it
  // could not tell that from a step that never ran.
  if (echo && !folder.path.empty()) echo(StepLine::Did, ToUtf8(folder.path) + " is the service's own");
  return folder;
}

}  // namespace Sorvane::ServiceHost
