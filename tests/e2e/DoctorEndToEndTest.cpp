// doctor and the configure step on a service installed by hand with install-service.cmd, in
// Wine's service manager.

#include "ServiceFixtures.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>

namespace {

using namespace E2e;
using testing::HasSubstr;
using testing::Not;

// doctor's report, with its output in a file as a script would keep it. Under Wine another
// process of the prefix still holds the inherited handle once doctor has ended (seen: the file
// stays in use, and a pipe in its place never reports its end), so the file is not removed.
struct DoctorRun {
  std::optional<DWORD> code;
  std::string out;
};

DoctorRun RunDoctorJson() {
  wchar_t folder[MAX_PATH];
  wchar_t name[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  GetTempFileNameW(folder, L"doc", 0, name);
  const std::filesystem::path file = name;
  DoctorRun run;
  {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const Sorvane::Win32::UniqueFileHandle output(CreateFileW(file.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                                              &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!output) return run;
    Sorvane::Testing::ChildStart how;
    how.creationFlags = CREATE_NO_WINDOW;
    how.output = output.Get();
    run.code = Sorvane::Testing::RunToEnd(L"\"" + Sorvane::Testing::CliBesideThisProgram() + L"\" doctor --json",
                                          kProcessDeadline, how);
  }
  std::ifstream in(file, std::ios::binary);
  run.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return run;
}

// The installation is judged in the folder the service is registered in: the package's layout
// is said to be expected once, and every file, folder and source is found where the script put it.
TEST_F(InstalledServiceTest, DoctorJudgesAServiceInstalledByHandWhereItIsRegistered) {
  ASSERT_TRUE(StartInstalledService()) << GetLastError();
  const auto running = WaitForState(SERVICE_RUNNING, kProcessDeadline);
  ASSERT_TRUE(running && running->dwCurrentState == SERVICE_RUNNING);

  const DoctorRun run = RunDoctorJson();
  EXPECT_EQ(run.code, std::optional<DWORD>(10)) << run.out;
  const Json report = Json::parse(run.out, nullptr, false);
  ASSERT_TRUE(report.is_object()) << run.out;
  std::map<std::string, Json> checks;
  for (const Json& check : report.at("checks")) {
    checks[check.at("group").get<std::string>() + ": " + check.at("check").get<std::string>()] = check;
  }
  std::vector<std::string> problems;
  for (const auto& [name, check] : checks) {
    if (check.at("verdict") == "problem") problems.push_back(name);
  }
  EXPECT_EQ(problems, std::vector<std::string>{"Service: binary path"}) << run.out;
  EXPECT_THAT(checks["Service: binary path"].at("found").get<std::string>(), HasSubstr("installed by hand"));
  for (const char* name : {"Files: SorvaneVelmora.dll version", "Files: sorvane-cli.exe version",
                           "Event log: event source", "Pipe: engine"}) {
    ASSERT_TRUE(checks.count(name)) << name;
    EXPECT_EQ(checks.at(name).at("verdict"), "ok") << name << ": " << checks.at(name).dump();
  }
}

// The configure step quotes a registered path that is not quoted, and leaves a quoted one be.
TEST_F(InstalledServiceTest, TheConfigureStepQuotesAnUnquotedServicePath) {
  const std::wstring program = BinFolder() + L"\\SorvaneVelmoraService.exe";
  {
    const UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    ASSERT_TRUE(manager);
    const UniqueServiceHandle service(OpenServiceW(manager.Get(), L"SorvaneVelmoraService", SERVICE_CHANGE_CONFIG));
    ASSERT_TRUE(service) << GetLastError();
    ASSERT_TRUE(ChangeServiceConfigW(service.Get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                     program.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
        << GetLastError();
  }
  ASSERT_EQ(QueryInstalledConfig()->binaryPath, program);

  const std::wstring configure = L"\"" + program + L"\" --configure-service";
  const auto first = Sorvane::Testing::RunCapturingOutput(configure, kProcessDeadline);
  EXPECT_EQ(first.code, std::optional<DWORD>(0)) << first.output;
  EXPECT_THAT(first.output, HasSubstr("configure-service: path quoted: \""));
  const auto config = QueryInstalledConfig();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->binaryPath, L"\"" + program + L"\"");
  // Nothing else was changed on the way.
  EXPECT_EQ(config->startType, static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_EQ(config->serviceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));

  const auto again = Sorvane::Testing::RunCapturingOutput(configure, kProcessDeadline);
  EXPECT_EQ(again.code, std::optional<DWORD>(0)) << again.output;
  EXPECT_THAT(again.output, Not(HasSubstr("path quoted")));
  EXPECT_EQ(QueryInstalledConfig()->binaryPath, L"\"" + program + L"\"");
}

}  // namespace
