#include "ServiceHarness.h"

#include "tools/servicecheck/ServicePipeCheck.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>

namespace E2e {
namespace {

using namespace std::chrono_literals;

constexpr const wchar_t* kEngineDataFolder = Sorvane::SystemNames::kDataFolder;
constexpr wchar_t kCatalogueFile[] = L"SorvaneCatalogue.json";

}  // namespace

std::string GeneratedCatalogue(std::size_t programCount, std::size_t padding) {
  struct Maker {
    const char* publisher;
    const char* product;
    const char* executable;
  };
  static const Maker kMakers[] = {
      {"Quillnote Labs", "Quillnote Sync", "QuillSync.exe"},     {"Brightdeck Games", "Brightdeck Launcher", "Brightdeck.exe"},
      {"Harbor Communications", "HarborChat", "HarborChat.exe"}, {"Cobalt Systems", "Cobalt Updater", "CobaltUpdate.exe"},
      {"Nimbus Storage", "Nimbus Drive", "NimbusDrive.exe"},     {"Kiln Graphics", "Kiln Render Agent", "KilnAgent.exe"},
      {"Greywolf Networks", "Greywolf VPN", "gwvpn.exe"},        {"Saffron Works", "Saffron Office Quick Start", "QuickStart.exe"},
  };
  nlohmann::json programs = nlohmann::json::array();
  for (std::size_t i = 0; i < programCount; ++i) {
    const Maker& maker = kMakers[i % std::size(kMakers)];
    const std::string number = std::to_string(i + 1);
    const std::string title = std::string(maker.product) + " " + number + std::string(padding, 'x');
    const std::string id = "generated-" + number;
    const std::string folder = std::string("C:\\Program Files\\") + maker.publisher + "\\" + title;
    const std::string executable = folder + "\\" + maker.executable;
    programs.push_back({
        {"id", id},
        {"title", title},
        {"iconPath", executable + ",0"},
        {"publisher", maker.publisher},
        {"version", std::to_string(1 + i % 12) + "." + std::to_string(i % 7) + "." + std::to_string(i % 100)},
        {"installDate", 1500000000 + static_cast<std::int64_t>(i) * 86400},
        {"impactValues", {i % 30, i % 12, i % 5}},
        {"state", 0},
        {"subState", 0},
        {"entries",
         {{{"uid", id + ":registry"},
           {"name", title},
           {"fullPath", "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\" + title},
           {"type", 4},
           {"state", 1}},
          {{"uid", id + ":task"},
           {"name", title + " Update"},
           {"fullPath", std::string("\\") + maker.publisher + "\\" + title + " Update"},
           {"type", 2},
           {"state", 1}},
          {{"uid", id + ":service"},
           {"name", title + " Service"},
           {"fullPath", executable},
           {"type", 1},
           {"state", 1}}}},
    });
  }
  return nlohmann::json{{"programs", std::move(programs)}}.dump();
}

bool InstallCatalogue(const std::string& document) {
  const std::filesystem::path folder(kEngineDataFolder);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  std::ofstream file(folder / kCatalogueFile, std::ios::binary | std::ios::trunc);
  file << document;
  return static_cast<bool>(file.flush());
}

void RemoveCatalogue() {
  std::error_code error;
  std::filesystem::remove(std::filesystem::path(kEngineDataFolder) / kCatalogueFile, error);
}

std::optional<ProcessMemory> QueryProcessMemory(DWORD processId) {
  UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
  if (!process) return std::nullopt;
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof(counters);
  if (!GetProcessMemoryInfo(process.get(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof(counters))) {
    return std::nullopt;
  }
  return ProcessMemory{counters.PrivateUsage, counters.PeakWorkingSetSize};
}

std::wstring BinFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of(L"\\/"));
}

std::optional<DWORD> RunProcess(const std::wstring& commandLine, std::chrono::milliseconds timeout) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  std::wstring mutableLine = commandLine;
  if (!CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    return std::nullopt;
  }
  UniqueHandle process(info.hProcess);
  UniqueHandle thread(info.hThread);
  if (WaitForSingleObject(process.get(), static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    TerminateProcess(process.get(), 255);
    WaitForSingleObject(process.get(), 5000);
    return std::nullopt;
  }
  DWORD exitCode = 0;
  GetExitCodeProcess(process.get(), &exitCode);
  return exitCode;
}

std::optional<DWORD> RunScript(const wchar_t* script) {
  return RunProcess(L"cmd.exe /c \"\"" + BinFolder() + L"\\" + script + L"\"\"", 90s);
}

CliRun RunCli(const std::wstring& arguments, std::chrono::milliseconds timeout) {
  const std::wstring cli = BinFolder() + L"\\sorvane-cli.exe";
  std::wstring commandLine = L"\"" + cli + L"\" " + arguments;
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  CliRun run;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return run;
  UniqueHandle output(readEnd);
  UniqueHandle childOutput(writeEnd);
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(cli.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &startup, &info)) {
    return run;
  }
  UniqueHandle process(info.hProcess);
  UniqueHandle thread(info.hThread);
  childOutput.reset();  // our copy would keep the read below from ever seeing the end
  // A reader of its own, so that a child that never ends cannot hold the test past `timeout`.
  std::thread reader([&] {
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(output.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) run.output.append(buffer, read);
  });
  if (WaitForSingleObject(process.get(), static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    run.code = code;
  } else {
    TerminateProcess(process.get(), 255);
    WaitForSingleObject(process.get(), 5000);
  }
  reader.join();
  return run;
}

UniqueServiceHandle OpenInstalledService() {
  UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) return {};
  return UniqueServiceHandle(OpenServiceW(manager.get(), kServiceName, SERVICE_ALL_ACCESS));
}

std::optional<SERVICE_STATUS_PROCESS> QueryStatus() {
  UniqueServiceHandle service = OpenInstalledService();
  if (!service) return std::nullopt;
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof(status),
                            &needed)) {
    return std::nullopt;
  }
  return status;
}

std::optional<SERVICE_STATUS_PROCESS> WaitForState(DWORD state, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::optional<SERVICE_STATUS_PROCESS> status;
  do {
    status = QueryStatus();
    if (status && status->dwCurrentState == state) return status;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return status;
}

bool StartInstalledService() {
  UniqueServiceHandle service = OpenInstalledService();
  // Start arguments are the service's to ignore; give some so that every start shows it.
  LPCWSTR arguments[] = {L"--unexpected", L"argument"};
  return service && StartServiceW(service.get(), 2, arguments);
}

bool SendControl(DWORD control, SERVICE_STATUS* status) {
  UniqueServiceHandle service = OpenInstalledService();
  return service && ControlService(service.get(), control, status);
}

bool IsProcessRunning(const wchar_t* imageName) {
  UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (snapshot.get() == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    if (_wcsicmp(entry.szExeFile, imageName) == 0) return true;
  }
  return false;
}

bool WaitUntilNoProcess(const wchar_t* imageName, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (IsProcessRunning(imageName)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::unique_ptr<PipeClient> PipeClient::Connect(std::chrono::milliseconds timeout, const wchar_t* pipeName) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    HANDLE pipe = CreateFileW(pipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) {
      UniqueHandle owned(pipe);
      if (std::wstring_view(pipeName) == kPipeName &&
          Sorvane::ServiceCheck::CheckPipeServer(pipe, kServiceName).verdict !=
              Sorvane::ServiceCheck::Verdict::TheService) {
        return nullptr;
      }
      return std::unique_ptr<PipeClient>(new PipeClient(std::move(owned)));
    }
    if (std::chrono::steady_clock::now() >= deadline) return nullptr;
    if (GetLastError() == ERROR_PIPE_BUSY) {
      WaitNamedPipeW(pipeName, 100);
    } else {
      std::this_thread::sleep_for(20ms);
    }
  }
}

PipeClient::PipeClient(UniqueHandle pipe)
    : pipe(std::move(pipe)), readEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

PipeClient::~PipeClient() = default;

bool PipeClient::Send(const std::string& message) {
  std::string framed = message;
  framed.push_back('\0');
  UniqueHandle writeEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  OVERLAPPED overlapped{};
  overlapped.hEvent = writeEvent.get();
  DWORD written = 0;
  if (!WriteFile(pipe.get(), framed.data(), static_cast<DWORD>(framed.size()), nullptr, &overlapped) &&
      GetLastError() != ERROR_IO_PENDING) {
    return false;
  }
  if (WaitForSingleObject(writeEvent.get(), 10000) != WAIT_OBJECT_0) {
    CancelIoEx(pipe.get(), &overlapped);
    GetOverlappedResult(pipe.get(), &overlapped, &written, TRUE);
    return false;
  }
  return GetOverlappedResult(pipe.get(), &overlapped, &written, FALSE) && written == framed.size();
}

std::optional<std::string> PipeClient::Next(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Bytes before `scanned` hold no zero byte, so a long message is searched once.
    const std::size_t end = pending.find('\0', scanned);
    if (end != std::string::npos) {
      std::string message = pending.substr(0, end);
      pending.erase(0, end + 1);
      scanned = 0;
      return message;
    }
    scanned = pending.size();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;

    char buffer[65536];
    OVERLAPPED overlapped{};
    overlapped.hEvent = readEvent.get();
    ResetEvent(readEvent.get());
    DWORD read = 0;
    if (!ReadFile(pipe.get(), buffer, sizeof(buffer), nullptr, &overlapped)) {
      const DWORD error = GetLastError();
      if (error != ERROR_IO_PENDING && error != ERROR_MORE_DATA) return std::nullopt;
    }
    if (WaitForSingleObject(readEvent.get(), static_cast<DWORD>(left.count())) != WAIT_OBJECT_0) {
      CancelIoEx(pipe.get(), &overlapped);
      // The read may have completed after all; keep what it brought.
      if (GetOverlappedResult(pipe.get(), &overlapped, &read, TRUE)) pending.append(buffer, read);
      if (pending.find('\0') != std::string::npos) continue;
      return std::nullopt;
    }
    if (!GetOverlappedResult(pipe.get(), &overlapped, &read, FALSE) && GetLastError() != ERROR_MORE_DATA) {
      return std::nullopt;
    }
    pending.append(buffer, read);
  }
}

}  // namespace E2e
