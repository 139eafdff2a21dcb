#include "service/commands/ServiceController.h"

#include "logging/Logger.h"
#include "tests/support/RecordingLogger.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include "platform/win32/UniqueHandle.h"
#include "tests/support/ChildProcess.h"

#include <windows.h>
#else
#include <cerrno>
#endif

namespace {

using Sorvane::Testing::RecordingLogger;
using Tessik::v0_2::LogLevel;

class StartupType : public testing::Test {
 protected:
  void SetUp() override {
    logger = std::make_shared<RecordingLogger>();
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
    using namespace std::chrono_literals;
    Sorvane::Testing::ChildStart how;
    how.creationFlags = CREATE_NO_WINDOW;
    const auto code = Sorvane::Testing::RunToEnd(L"sc.exe " + arguments, 60s, how);
    EXPECT_TRUE(code.has_value()) << "sc.exe " << std::string(arguments.begin(), arguments.end())
                                  << " was not started or did not end";
    return code.value_or(~DWORD{0});
  }

  // A throwaway service under the fixed name; its program is never started.
  static void CreateService(const wchar_t* start) {
    ASSERT_EQ(RunSc(std::wstring(L"create SorvaneVelmoraService binPath= \"C:\\windows\\system32\\notepad.exe\" start= ") +
                    start),
              0U)
        << "start= " << std::string(start, start + wcslen(start));
  }

  // Changes the start type the way an administrator's "sc config" does, through the
  // service manager's own change call.
  static void ChangeStartType(DWORD startType) {
    const Sorvane::Win32::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    ASSERT_TRUE(manager);
    const Sorvane::Win32::UniqueServiceHandle service(
        OpenServiceW(manager.Get(), L"SorvaneVelmoraService", SERVICE_CHANGE_CONFIG));
    ASSERT_TRUE(service);
    EXPECT_TRUE(ChangeServiceConfigW(service.Get(), SERVICE_NO_CHANGE, startType, SERVICE_NO_CHANGE, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr))
        << GetLastError();
  }
#endif

  bool Logged(LogLevel level, const std::string& message) {
    for (const auto& line : logger->Lines()) {
      if (line.category == "Sorvane Service" && line.level == level && line.message == message) return true;
    }
    return false;
  }

  std::shared_ptr<RecordingLogger> logger;
};

#ifdef _WIN32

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
  BOOL queried = FALSE;
  DWORD queryError = 0;
  SERVICE_DELAYED_AUTO_START_INFO info{};
  {
    const Sorvane::Win32::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    ASSERT_TRUE(manager);
    const Sorvane::Win32::UniqueServiceHandle service(
        OpenServiceW(manager.Get(), L"SorvaneVelmoraService", SERVICE_QUERY_CONFIG));
    ASSERT_TRUE(service);
    DWORD needed = 0;
    queried = QueryServiceConfig2W(service.Get(), SERVICE_CONFIG_DELAYED_AUTO_START_INFO,
                                   reinterpret_cast<BYTE*>(&info), sizeof info, &needed);
    queryError = GetLastError();
  }
  if (!queried && queryError == ERROR_INVALID_LEVEL) {
    GTEST_SKIP() << "this service manager has no delayed automatic start";
  }
  ASSERT_TRUE(queried) << queryError;
  ASSERT_TRUE(info.fDelayedAutostart);
  EXPECT_TRUE(WindowsServiceController::IsServiceStartupAutomatic());
}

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
  SetLastError(ERROR_ACCESS_DENIED);
  WindowsServiceController::ReportError("OpenSCManager");
  EXPECT_TRUE(Logged(LogLevel::Error, "OpenSCManager() failed, error 5"));
}

#else

TEST_F(StartupType, WithoutAServiceManagerTheAnswerIsNo) {
  EXPECT_FALSE(WindowsServiceController::IsServiceStartupAutomatic());
  errno = EACCES;
  WindowsServiceController::ReportError("QueryServiceConfig");
  EXPECT_TRUE(Logged(LogLevel::Error, "QueryServiceConfig() failed, error " + std::to_string(EACCES)));
}

#endif

}  // namespace
