#include "service/ServiceController.h"

#include "logging/Logger.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace {

using Tessik::v0_2::LogLevel;

struct LogLine {
  std::string category;
  LogLevel level;
  std::string message;
};

class CapturingLogger final : public Tessik::v0_2::Logger {
 public:
  bool IsEnabled(std::string_view, LogLevel) override { return true; }
  void Log(std::string_view category, LogLevel level, const Tessik::v0_2::SourceLocation&,
           std::string message) override {
    const std::lock_guard lock(mutex);
    lines.push_back({std::string(category), level, std::move(message)});
  }
  std::vector<LogLine> Lines() {
    const std::lock_guard lock(mutex);
    return lines;
  }

 private:
  std::mutex mutex;
  std::vector<LogLine> lines;
};

class StartupType : public testing::Test {
 protected:
  void SetUp() override {
    logger = std::make_shared<CapturingLogger>();
    g_logger = logger;
#ifdef _WIN32
    RunSc(L"delete SorvaneVelmoraService");
#endif
  }
  void TearDown() override {
#ifdef _WIN32
    RunSc(L"delete SorvaneVelmoraService");
#endif
    g_logger.reset();
  }

#ifdef _WIN32
  // Runs the system's sc.exe and returns its exit code.
  static DWORD RunSc(const std::wstring& arguments) {
    std::wstring commandLine = L"sc.exe " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &process)) {
      ADD_FAILURE() << "cannot start sc.exe, error " << GetLastError();
      return ~DWORD{0};
    }
    CloseHandle(process.hThread);
    DWORD exitCode = ~DWORD{0};
    if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) {
      GetExitCodeProcess(process.hProcess, &exitCode);
    } else {
      ADD_FAILURE() << "sc.exe " << std::string(arguments.begin(), arguments.end()) << " did not finish";
      TerminateProcess(process.hProcess, 1);
    }
    CloseHandle(process.hProcess);
    return exitCode;
  }

  // A throwaway service under the fixed name; its program is never started.
  static void CreateService(const wchar_t* start) {
    // sc.exe expects the space between `start=` and its value. A failed ASSERT leaves only this
    // helper, not the test that called it.
    ASSERT_EQ(RunSc(std::wstring(L"create SorvaneVelmoraService binPath= \"C:\\windows\\system32\\notepad.exe\" start= ") +
                    start),
              0U)
        << "start= " << std::string(start, start + wcslen(start));
  }

  // Changes the start type the way an administrator's "sc config" does, through the
  // service manager's own change call.
  static void ChangeStartType(DWORD startType) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    SC_HANDLE service = OpenServiceW(manager, L"SorvaneVelmoraService", SERVICE_CHANGE_CONFIG);
    EXPECT_NE(service, nullptr);
    if (service != nullptr) {
      EXPECT_TRUE(ChangeServiceConfigW(service, SERVICE_NO_CHANGE, startType, SERVICE_NO_CHANGE, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr))
          << GetLastError();
      CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
  }
#endif

  // Looks through everything recorded since SetUp and needs category, level and the full message
  // to match exactly.
  bool Logged(LogLevel level, const std::string& message) {
    for (const auto& line : logger->Lines()) {
      if (line.category == "Sorvane Service" && line.level == level && line.message == message) return true;
    }
    return false;
  }

  std::shared_ptr<CapturingLogger> logger;
};

#ifdef _WIN32

// Error 1060 is Windows' code for a service that does not exist. The controller answers false and
// logs it instead of throwing.
TEST_F(StartupType, MissingServiceIsNotAutomaticAndTheFailureIsLogged) {
  EXPECT_FALSE(WindowsServiceController::IsServiceStartupAutomatic());
  EXPECT_TRUE(Logged(LogLevel::Error, "OpenService() failed, error 1060"));
}

TEST_F(StartupType, OnlyAutomaticStartCountsAsAutomatic) {
  const struct {
    const wchar_t* created;
    bool automatic;
  } cases[] = {{L"auto", true}, {L"demand", false}, {L"disabled", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.created, c.created + wcslen(c.created)));
    // Windows completes a deletion only once all handles to the service are closed, so creating it
    // again also relies on the controller having closed its own.
    RunSc(L"delete SorvaneVelmoraService");
    CreateService(c.created);
    EXPECT_EQ(WindowsServiceController::IsServiceStartupAutomatic(), c.automatic);
    EXPECT_TRUE(Logged(LogLevel::Info,
                       std::string("[Service] Service startup automatic ") + (c.automatic ? "true" : "false")));
  }
}

TEST_F(StartupType, DelayedAutomaticStartCountsAsAutomatic) {
  CreateService(L"delayed-auto");
  // Only a service manager that records the delayed flag can hold such a service; one that
  // cannot leaves nothing to test here.
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_NE(manager, nullptr);
  SC_HANDLE service = OpenServiceW(manager, L"SorvaneVelmoraService", SERVICE_QUERY_CONFIG);
  ASSERT_NE(service, nullptr);
  SERVICE_DELAYED_AUTO_START_INFO info{};
  DWORD needed = 0;
  const BOOL queried = QueryServiceConfig2W(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO,
                                            reinterpret_cast<BYTE*>(&info), sizeof info, &needed);
  const DWORD queryError = GetLastError();
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  if (!queried && queryError == ERROR_INVALID_LEVEL) {
    GTEST_SKIP() << "this service manager has no delayed automatic start";
  }
  ASSERT_TRUE(queried) << queryError;
  ASSERT_TRUE(info.fDelayedAutostart);
  EXPECT_TRUE(WindowsServiceController::IsServiceStartupAutomatic());
}

// The expected answer flips with every change, so a result remembered from an earlier call would
// fail at the next check.
TEST_F(StartupType, FollowsChangesOfTheConfiguration) {
  CreateService(L"demand");
  EXPECT_FALSE(WindowsServiceController::IsServiceStartupAutomatic());
  ChangeStartType(SERVICE_AUTO_START);
  EXPECT_TRUE(WindowsServiceController::IsServiceStartupAutomatic());
  ChangeStartType(SERVICE_DISABLED);
  EXPECT_FALSE(WindowsServiceController::IsServiceStartupAutomatic());
  ChangeStartType(SERVICE_AUTO_START);
  EXPECT_TRUE(WindowsServiceController::IsServiceStartupAutomatic());
  ChangeStartType(SERVICE_DEMAND_START);
  EXPECT_FALSE(WindowsServiceController::IsServiceStartupAutomatic());
}

TEST_F(StartupType, ReportErrorLogsTheLastErrorOfTheCallingThread) {
  // ReportError takes no code and reads the thread's last error itself, so nothing that could
  // change it may come between these two calls. ERROR_ACCESS_DENIED is 5.
  SetLastError(ERROR_ACCESS_DENIED);
  WindowsServiceController::ReportError("OpenSCManager");
  EXPECT_TRUE(Logged(LogLevel::Error, "OpenSCManager() failed, error 5"));
}

#else

TEST_F(StartupType, WithoutAServiceManagerTheAnswerIsNo) {
  EXPECT_FALSE(WindowsServiceController::IsServiceStartupAutomatic());
  // Here errno takes the place of the Windows last error. The expected text is built from EACCES
  // because its number is left to the platform.
  errno = EACCES;
  WindowsServiceController::ReportError("QueryServiceConfig");
  EXPECT_TRUE(Logged(LogLevel::Error, "QueryServiceConfig() failed, error " + std::to_string(EACCES)));
}

#endif

}  // namespace
