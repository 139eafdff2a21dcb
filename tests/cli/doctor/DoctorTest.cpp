// `sorvane-cli doctor`'s verdicts, from tables of what the system's queries answer: a healthy
// installation, then one fault at a time, group by group.

#include "tests/support/ProtocolMessages.h"
#include "tools/cli/CliSession.h"
#include "tools/cli/doctor/DoctorChecks.h"
#include "tools/cli/doctor/DoctorJudgement.h"
#include "tools/cli/doctor/DoctorReport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <sstream>
#include <utility>

namespace {

using namespace Sorvane::Cli;
using namespace Sorvane::Cli::Doctor;
using testing::HasSubstr;
using testing::Not;

constexpr char kUsers[] = "S-1-5-32-545";
constexpr char kEveryone[] = "S-1-1-0";
constexpr char kSomeUser[] = "S-1-5-21-1-2-3-1001";
constexpr char kServiceSid[] = "S-1-5-80-1-2-3-4-5";

AccessEntry Allow(const char* sid, std::uint32_t mask, std::uint8_t flags = 0x3) {
  return {AccessEntry::Kind::Allow, flags, mask, sid};
}
AccessEntry Deny(const char* sid, std::uint32_t mask) { return {AccessEntry::Kind::Deny, 0x3, mask, sid}; }

PipeAnswer Absent(ErrorCode error) {
  PipeAnswer answer;
  answer.error = error;
  return answer;
}

SecurityAnswer Security(const std::string& owner, const std::string& sddl, std::vector<AccessEntry> dacl) {
  SecurityAnswer answer;
  answer.owner = owner;
  answer.sddl = sddl;
  answer.dacl = std::move(dacl);
  return answer;
}

// What an administrator's folders look like: SYSTEM and Administrators full, Users read.
std::vector<AccessEntry> AdministratorsOnly() {
  return {Allow(kSidSystem, 0x1F01FF), Allow(kSidAdministrators, 0x1F01FF), Allow(kUsers, 0x1200A9)};
}

// Answers as a healthy installation would, until a case changes one of them.
class FakeQueries final : public Queries {
 public:
  FakeQueries() : expected(PackageExpectations(folders)) {
    expected.serviceSid = kServiceSid;
    config = {kNoError, kServiceOwnProcess, kServiceAutoStart, "\"" + expected.ServicePath() + "\"", "LocalSystem"};
    status = {kNoError, static_cast<std::uint32_t>(ServiceState::Running), kAcceptStop | kAcceptPreshutdown, 0, 0, 4321};
    failureActions.resetPeriodSeconds = expected.failureResetSeconds;
    failureActions.actions = expected.failureActions;
    flag.value = expected.failureActionsFlag ? 1 : 0;
    preshutdown.value = expected.preshutdownTimeoutMs;
    for (const std::string& file : expected.installedFiles) {
      const std::string path = expected.installFolder + "\\" + file;
      versions[path] = {kNoError, "1.0.0.0", expected.productName, "Kestrand", file};
      signatures[path] = {kTrustNoSignature, "", kTrustNoSignature};
    }
    security[expected.installFolder] =
        Security(kSidTrustedInstaller, "O:S-1-5-80-...D:PAI(...)", AdministratorsOnly());
    for (const std::string& folder : {expected.logFolder, expected.dataFolder, expected.dataVendorFolder}) {
      security[folder] = Security(kSidSystem, expected.folderSecurity, AdministratorsOnly());
    }
    security["C:\\Windows\\system32"] = Security(kSidTrustedInstaller, "O:...", AdministratorsOnly());
    security["C:\\Windows"] = Security(kSidTrustedInstaller, "O:...", AdministratorsOnly());
    probe = {kNoError, "D:PAI(A;OICI;FA;;;SY)", "D:PAI(A;OICI;FA;;;SY)"};
    pipe.serverProcessId = 4321;
    pipe.serverImage = expected.ServicePath();
    pipe.security = Security(kSidSystem, "O:SYD:(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;WD)(A;;FR;;;AN)",
                             {Allow(kSidSystem, 0x1F01FF, 0), Allow(kSidAdministrators, 0x1F01FF, 0),
                              Allow(kEveryone, 0x120089, 0), Allow("S-1-5-7", 0x120089, 0)});
    registry[{kEventSourceKey + expected.serviceName, "EventMessageFile"}] = {kNoError, expected.ServicePath()};
    registry[{kEnvironmentKey, "Path"}] = {kNoError, "C:\\Windows\\system32;C:\\Windows;;C:\\Gone"};
  }

  KnownFoldersAnswer KnownFolders() override { return folders; }
  ServiceConfigAnswer ServiceConfig(const std::string&) override { return config; }
  ServiceStatusAnswer ServiceStatus(const std::string&) override { return status; }
  FailureActionsAnswer FailureActions(const std::string&) override { return failureActions; }
  NumberAnswer FailureActionsFlag(const std::string&) override { return flag; }
  NumberAnswer PreshutdownTimeout(const std::string&) override { return preshutdown; }
  VersionAnswer FileVersion(const std::string& path) override {
    const auto found = versions.find(path);
    return found != versions.end() ? found->second : VersionAnswer{kErrorFileNotFound, {}, {}, {}, {}};
  }
  SignatureAnswer Signature(const std::string& path) override { return signatures.at(path); }
  SecurityAnswer FileSecurity(const std::string& path) override {
    const auto found = security.find(path);
    if (found != security.end()) return found->second;
    SecurityAnswer missing;
    missing.error = kErrorFileNotFound;
    return missing;
  }
  SecurityProbeAnswer ProbeFileSecurity() override {
    ++probes;
    return probe;
  }
  PathAttributesAnswer PathAttributes(const std::string& path) override {
    const auto found = attributes.find(path);
    return found != attributes.end() ? found->second : PathAttributesAnswer{kNoError, true, false};
  }
  PipeAnswer Pipe(const std::string&) override { return pipe; }
  SecurityAnswer ScratchPipeSecurity() override { return scratchPipe; }
  TextAnswer ServiceSid(const std::string&) override { return serviceSid; }
  TextAnswer MachineRegistryText(const std::string& key, const std::string& value) override {
    const auto found = registry.find({key, value});
    return found != registry.end() ? found->second : TextAnswer{kErrorFileNotFound, {}};
  }

  static constexpr char kEventSourceKey[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";
  static constexpr char kEnvironmentKey[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

  KnownFoldersAnswer folders{kNoError, "C:\\Program Files", "C:\\ProgramData"};
  Expectations expected;
  ServiceConfigAnswer config;
  ServiceStatusAnswer status;
  FailureActionsAnswer failureActions;
  NumberAnswer flag;
  NumberAnswer preshutdown;
  std::map<std::string, VersionAnswer> versions;
  std::map<std::string, SignatureAnswer> signatures;
  std::map<std::string, SecurityAnswer> security;
  SecurityProbeAnswer probe;
  std::map<std::string, PathAttributesAnswer> attributes;
  PipeAnswer pipe;
  SecurityAnswer scratchPipe = Security(kSidSystem, "O:SYD:(A;;FA;;;SY)", {Allow(kSidSystem, 0x1F01FF, 0)});
  TextAnswer serviceSid{kNoError, kServiceSid};
  std::map<std::pair<std::string, std::string>, TextAnswer> registry;
  int probes = 0;
};

const Expectations& Expected() {
  static const Expectations expected = PackageExpectations({kNoError, "C:\\Program Files", "C:\\ProgramData"});
  return expected;
}

std::string Name(std::size_t index) { return Expected().installedFiles.at(index); }

// On a development build every file is unsigned, and that is no problem.
std::map<std::string, Verdict> UnsignedHealthy() {
  std::map<std::string, Verdict> verdicts;
  for (const std::string& file : Expected().installedFiles) verdicts[file + " signature"] = Verdict::Unsigned;
  return verdicts;
}

std::string File(const FakeQueries& q, std::size_t index) {
  return q.expected.installFolder + "\\" + q.expected.installedFiles.at(index);
}

// One fault, and the verdict (and, when it matters, words of the text) of every check it
// touches. Every check not named must stay as it is on a healthy installation.
struct Expect {
  std::string check;
  Verdict verdict;
  std::string says = "";  // in the found text or the advice
};

struct Case {
  const char* fault;
  std::function<void(FakeQueries&)> apply;
  std::vector<Expect> expect;
};

using Group = std::function<std::vector<CheckResult>(FakeQueries&)>;

void RunTable(const Group& group, Verdict healthy, const std::vector<Case>& cases,
              const std::map<std::string, Verdict>& healthyExceptions = {}) {
  FakeQueries reference;
  const std::vector<CheckResult> baseline = group(reference);
  ASSERT_FALSE(baseline.empty());
  for (const CheckResult& row : baseline) {
    const auto exception = healthyExceptions.find(row.name);
    EXPECT_EQ(row.verdict, exception == healthyExceptions.end() ? healthy : exception->second)
        << "healthy: " << row.name << ": " << row.found << " / " << row.advice;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    FakeQueries queries;
    c.apply(queries);
    const std::vector<CheckResult> rows = group(queries);
    ASSERT_EQ(rows.size(), baseline.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const CheckResult& row = rows[i];
      const Expect* wanted = nullptr;
      for (const Expect& e : c.expect) {
        if (e.check == row.name) wanted = &e;
      }
      if (!wanted) {
        EXPECT_EQ(row.verdict, baseline[i].verdict) << "untouched check changed: " << row.name << ": " << row.found
                                                    << " / " << row.advice;
        continue;
      }
      EXPECT_EQ(row.verdict, wanted->verdict) << row.name << ": " << row.found << " / " << row.advice;
      EXPECT_THAT(row.found + " | " + row.advice, HasSubstr(wanted->says)) << row.name;
      if (row.verdict == Verdict::Problem || row.verdict == Verdict::CannotTell) {
        EXPECT_FALSE(row.advice.empty()) << row.name << " has no fix or reason";
      }
    }
    for (const Expect& e : c.expect) {
      bool seen = false;
      for (const CheckResult& row : rows) seen = seen || row.name == e.check;
      EXPECT_TRUE(seen) << "no check named " << e.check;
    }
  }
}

TEST(DoctorService, EachFaultTurnsItsOwnCheck) {
  const auto running = static_cast<std::uint32_t>(ServiceState::Running);
  const auto stopped = static_cast<std::uint32_t>(ServiceState::Stopped);
  RunTable([](FakeQueries& q) { return CheckService(q, q.expected); }, Verdict::Ok,
           {
               {"not registered",
                [](FakeQueries& q) { q.config.error = q.status.error = kErrorServiceDoesNotExist; },
                {{"registered", Verdict::Problem, "msiexec /i"},
                 {"binary path", Verdict::CannotTell, "not registered"},
                 {"process, account, start", Verdict::CannotTell, "not registered"},
                 {"state", Verdict::CannotTell, "not registered"},
                 {"accepted controls", Verdict::CannotTell},
                 {"exit code of the last stop", Verdict::CannotTell}}},
               {"a standard user may not read the configuration",
                [](FakeQueries& q) { q.config.error = kErrorAccessDenied; },
                {{"registered", Verdict::CannotTell, "needs an elevated prompt"},
                 {"binary path", Verdict::CannotTell, "needs an elevated prompt"},
                 {"process, account, start", Verdict::CannotTell, "needs an elevated prompt"}}},
               {"path not quoted",
                [](FakeQueries& q) { q.config.binaryPath = q.expected.ServicePath(); },
                {{"binary path", Verdict::Problem,
                  "(not quoted) | \"C:\\Program Files\\Kestrand\\Sorvane\\SorvaneVelmoraService.exe\" --configure-service"}}},
               {"path not quoted, with an argument",
                [](FakeQueries& q) { q.config.binaryPath = q.expected.ServicePath() + " --flag"; },
                {{"binary path", Verdict::Problem, "Sorvane\\SorvaneVelmoraService.exe\" --configure-service"}}},
               {"path elsewhere",
                [](FakeQueries& q) { q.config.binaryPath = "\"C:\\Users\\x\\SorvaneVelmoraService.exe\""; },
                {{"binary path", Verdict::Problem, "outside the install folder"}}},
               {"a path without blanks need not be quoted, but must be the installed one",
                [](FakeQueries& q) { q.config.binaryPath = "C:\\Temp\\SorvaneVelmoraService.exe"; },
                {{"binary path", Verdict::Problem, "outside the install folder"}}},
               {"arguments after the quoted program",
                [](FakeQueries& q) { q.config.binaryPath += " --flag"; }, {}},
               {"an empty account is LocalSystem", [](FakeQueries& q) { q.config.account.clear(); }, {}},
               {"shared process", [](FakeQueries& q) { q.config.serviceType = 0x20; },
                {{"process, account, start", Verdict::Problem, "type= own obj= LocalSystem start= auto"}}},
               {"another account", [](FakeQueries& q) { q.config.account = ".\\someone"; },
                {{"process, account, start", Verdict::Problem, ".\\someone"}}},
               {"demand start", [](FakeQueries& q) { q.config.startType = 3; },
                {{"process, account, start", Verdict::Problem, "start type 3"}}},
               {"stopped cleanly",
                [=](FakeQueries& q) {
                  q.status.state = stopped;
                  q.status.controlsAccepted = 0;
                  q.status.processId = 0;
                },
                {{"state", Verdict::Problem, "sc start SorvaneVelmoraService"},
                 {"accepted controls", Verdict::CannotTell, "only while it runs"}}},
               {"stopped with an error",
                [=](FakeQueries& q) {
                  q.status.state = stopped;
                  q.status.controlsAccepted = 0;
                  q.status.win32ExitCode = kErrorServiceSpecific;
                  q.status.serviceSpecificExitCode = 231;
                },
                {{"state", Verdict::Problem},
                 {"accepted controls", Verdict::CannotTell},
                 {"exit code of the last stop", Verdict::Problem, "service-specific error 231"}}},
               {"starting",
                [](FakeQueries& q) { q.status.state = static_cast<std::uint32_t>(ServiceState::StartPending); },
                {{"state", Verdict::CannotTell, "changing state"}, {"accepted controls", Verdict::CannotTell}}},
               {"running while its engine loads",
                [=](FakeQueries& q) {
                  q.status.state = running;
                  q.status.controlsAccepted = 0;
                },
                {{"accepted controls", Verdict::CannotTell, "still starting"}}},
               {"no preshutdown",
                [=](FakeQueries& q) {
                  q.status.state = running;
                  q.status.controlsAccepted = kAcceptStop;
                },
                {{"accepted controls", Verdict::Problem, "no PRESHUTDOWN (0x1)"}}},
               {"the default preshutdown timeout", [](FakeQueries& q) { q.preshutdown.value = 180000; },
                {{"preshutdown timeout", Verdict::Problem, "--configure-service"}}},
               {"a service manager that keeps no failure actions",
                [](FakeQueries& q) { q.failureActions.error = q.flag.error = kErrorInvalidLevel; },
                {{"failure actions", Verdict::CannotTell,
                  "the service manager does not return failure actions (error 124)"},
                 {"failure actions flag", Verdict::CannotTell, "(error 124)"}}},
               {"no failure actions", [](FakeQueries& q) { q.failureActions.actions.clear(); },
                {{"failure actions", Verdict::Problem, "no actions"}}},
               {"another delay", [](FakeQueries& q) { q.failureActions.actions.front().delayMs = 60000; },
                {{"failure actions", Verdict::Problem, "restart after 60000 ms"}}},
               {"another reset period", [](FakeQueries& q) { q.failureActions.resetPeriodSeconds = 0; },
                {{"failure actions", Verdict::Problem, "reset after 0 s"}}},
               {"the flag turned the other way", [](FakeQueries& q) { q.flag.value = q.flag.value ? 0 : 1; },
                {{"failure actions flag", Verdict::Problem, "takes effect at the next start of Windows"}}},
               {"preshutdown timeout unreadable", [](FakeQueries& q) { q.preshutdown.error = kErrorAccessDenied; },
                {{"preshutdown timeout", Verdict::CannotTell, "needs an elevated prompt"}}},
           });

  // A stopped service may still report the controls it last accepted; the row says only that
  // it cannot tell, not what such a report claims.
  FakeQueries stoppedWithControls;
  stoppedWithControls.status.state = stopped;
  stoppedWithControls.status.processId = 0;
  for (const CheckResult& row : CheckService(stoppedWithControls, stoppedWithControls.expected)) {
    if (row.name != "accepted controls") continue;
    EXPECT_EQ(row.verdict, Verdict::CannotTell);
    EXPECT_EQ(row.found, "");
    EXPECT_THAT(RenderTable({row}), Not(HasSubstr("PRESHUTDOWN")));
  }
}

TEST(DoctorFiles, VersionsAndSignaturesAreJudgedAgainstTheOtherFiles) {
  RunTable([](FakeQueries& q) { return CheckFiles(q, q.expected); }, Verdict::Ok,
           {
               {"a file of another build",
                [](FakeQueries& q) { q.versions[File(q, 3)].fileVersion = "1.0.1.0"; },
                {{Name(3) + " version", Verdict::Problem, "1.0.1.0, unlike the others"}}},
               {"the service itself of another build",
                [](FakeQueries& q) { q.versions[File(q, 0)].fileVersion = "1.0.1.0"; },
                {{Name(0) + " version", Verdict::Problem, "1.0.1.0"}}},
               {"a missing file", [](FakeQueries& q) { q.versions.erase(File(q, 1)); },
                {{Name(1) + " version", Verdict::Problem, "missing"},
                 {Name(1) + " signature", Verdict::CannotTell, "missing"}}},
               {"another program under the name",
                [](FakeQueries& q) { q.versions[File(q, 2)].productName = "Other"; },
                {{Name(2) + " version", Verdict::Problem, "another program's file (Other"}}},
               {"no version resource",
                [](FakeQueries& q) { q.versions[File(q, 4)] = {kErrorResourceTypeNotFound, {}, {}, {}, {}}; },
                {{Name(4) + " version", Verdict::Problem, "no version resource"}}},
               {"all signed by one signer",
                [](FakeQueries& q) {
                  for (auto& [path, signature] : q.signatures) signature = {0, "Kestrand"};
                },
                {{Name(0) + " signature", Verdict::Ok, "Kestrand"},
                 {Name(1) + " signature", Verdict::Ok},
                 {Name(2) + " signature", Verdict::Ok},
                 {Name(3) + " signature", Verdict::Ok},
                 {Name(4) + " signature", Verdict::Ok}}},
               {"one signed by someone else, one unsigned among signed ones, one changed after signing",
                [](FakeQueries& q) {
                  for (auto& [path, signature] : q.signatures) signature = {0, "Kestrand"};
                  q.signatures[File(q, 1)] = {0, "Mallory"};
                  q.signatures[File(q, 2)] = {kTrustNoSignature, "", kTrustNoSignature};
                  q.signatures[File(q, 3)] = {0x80096010, ""};
                },
                {{Name(0) + " signature", Verdict::Ok},
                 {Name(1) + " signature", Verdict::Problem, "signed by Mallory, unlike the others"},
                 {Name(2) + " signature", Verdict::Problem, "unsigned, while the others are signed"},
                 {Name(3) + " signature", Verdict::Problem, "not valid (0x80096010)"},
                 {Name(4) + " signature", Verdict::Ok}}},
               {"a trust provider that cannot judge",
                [](FakeQueries& q) { q.signatures[File(q, 0)] = {0x800B0001, ""}; },
                {{Name(0) + " signature", Verdict::CannotTell, "0x800B0001"}}},
               // The provider's one "no signature" result, told apart by the last error.
               {"no signature: the subject's form or provider has none to offer",
                [](FakeQueries& q) {
                  q.signatures[File(q, 0)].lastError = kTrustSubjectFormUnknown;
                  q.signatures[File(q, 1)].lastError = kTrustProviderUnknown;
                },
                {}},
               {"a signature that is there and bad, a file that could not be opened, one not readable here",
                [](FakeQueries& q) {
                  q.signatures[File(q, 0)].lastError = 0x80096010;  // TRUST_E_BAD_DIGEST
                  q.signatures[File(q, 1)].lastError = kErrorFileNotFound;
                  q.signatures[File(q, 2)].lastError = kErrorAccessDenied;
                },
                {{Name(0) + " signature", Verdict::Problem, "a signature that is not valid"},
                 {Name(1) + " signature", Verdict::Problem, "last error 0x2"},
                 {Name(2) + " signature", Verdict::CannotTell, "needs an elevated prompt"}}},
           },
           UnsignedHealthy());
}

TEST(DoctorFolders, RightsAreComparedWhereTheFileSystemKeepsThem) {
  const std::string programDataRights = "D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)(A;CI;0x100116;;;BU)";
  RunTable([](FakeQueries& q) { return CheckFolders(q, q.expected); }, Verdict::Ok,
           {
               {"a file system that makes up access lists",
                [](FakeQueries& q) { q.probe.readBack = "D:(A;;0x1f01ff;;;S-1-5-21-0-0-0-1000)(A;;0x1200a9;;;WD)"; },
                {{"install folder", Verdict::CannotTell, "does not keep access lists"},
                 {"LOG folder", Verdict::CannotTell, "reads back D:(A;;0x1f01ff"},
                 {"maker's data folder", Verdict::CannotTell},
                 {"data folder", Verdict::CannotTell}}},
               {"a probe that could not run", [](FakeQueries& q) { q.probe.error = 3; },
                {{"install folder", Verdict::CannotTell, "error 3"},
                 {"LOG folder", Verdict::CannotTell},
                 {"maker's data folder", Verdict::CannotTell},
                 {"data folder", Verdict::CannotTell}}},
               {"the data folder with the rights ProgramData hands down",
                [&](FakeQueries& q) {
                  q.security[q.expected.dataFolder].sddl = programDataRights;
                },
                {{"data folder", Verdict::Problem, "sc stop SorvaneVelmoraService & sc start"}}},
               {"data folders made by an administrator's install script: theirs, the LOG folder still SYSTEM's",
                [](FakeQueries& q) {
                  for (const std::string* folder : {&q.expected.dataFolder, &q.expected.dataVendorFolder, &q.expected.logFolder}) {
                    q.security[*folder].sddl = "O:BA" + q.expected.folderSecurity.substr(4);
                  }
                },
                {{"LOG folder", Verdict::Problem}}},
               {"the LOG folder owned by a user",
                [](FakeQueries& q) {
                  q.security[q.expected.logFolder].sddl = "O:" + std::string(kSomeUser) + q.expected.folderSecurity.substr(4);
                },
                {{"LOG folder", Verdict::Problem}}},
               {"Users may add files to the install folder",
                [](FakeQueries& q) {
                  q.security[q.expected.installFolder].dacl.push_back(Allow(kUsers, 0x1301BF));
                },
                {{"install folder", Verdict::Problem, "msiexec"}}},
               {"one particular account may add files to the install folder",
                [](FakeQueries& q) {
                  q.security[q.expected.installFolder].dacl.push_back(Allow(kSomeUser, 0x6));
                },
                {{"install folder", Verdict::Problem, "write for S-1-5-21-1-2-3-1001 (0x6)"}}},
               {"the service's own account and TrustedInstaller may write",
                [](FakeQueries& q) {
                  auto& dacl = q.security[q.expected.installFolder].dacl;
                  dacl.push_back(Allow(kServiceSid, 0x1F01FF));
                  dacl.push_back(Allow(kSidTrustedInstaller, 0x1F01FF));
                },
                {}},
               {"a deny for the same account before its allow",
                [](FakeQueries& q) {
                  auto& dacl = q.security[q.expected.installFolder].dacl;
                  dacl.insert(dacl.begin(), Deny(kSomeUser, 0x6));
                  dacl.push_back(Allow(kSomeUser, 0x6));
                },
                {}},
               {"a deny after the allow comes too late",
                [](FakeQueries& q) {
                  auto& dacl = q.security[q.expected.installFolder].dacl;
                  dacl.push_back(Allow(kSomeUser, 0x6));
                  dacl.push_back(Deny(kSomeUser, 0x6));
                },
                {{"install folder", Verdict::Problem, kSomeUser}}},
               {"a deny before the allow keeps Users out",
                [](FakeQueries& q) {
                  auto& dacl = q.security[q.expected.installFolder].dacl;
                  dacl.insert(dacl.begin(), Deny(kEveryone, 0x6));
                  dacl.push_back(Allow(kUsers, 0x6));
                },
                {}},
               {"an entry only for what is created inside does not count",
                [](FakeQueries& q) {
                  q.security[q.expected.installFolder].dacl.push_back(Allow(kUsers, 0x1301BF, 0x0B));
                },
                {}},
               {"a null access list",
                [](FakeQueries& q) { q.security[q.expected.installFolder].daclPresent = false; },
                {{"install folder", Verdict::Problem}}},
               {"the install folder owned by a user",
                [](FakeQueries& q) { q.security[q.expected.installFolder].owner = kSomeUser; },
                {{"install folder", Verdict::Problem}}},
               {"a link on the way to the data folder",
                [](FakeQueries& q) { q.attributes[q.expected.dataVendorFolder] = {kNoError, true, true}; },
                {{"no link on the data folder's path", Verdict::Problem,
                  "C:\\ProgramData\\Kestrand is a link"}}},
               {"a link in the data folder's place",
                [](FakeQueries& q) { q.attributes[q.expected.dataFolder] = {kNoError, true, true}; },
                {{"no link on the data folder's path", Verdict::Problem, "remove the link"}}},
               {"no data folder yet",
                [](FakeQueries& q) {
                  q.security.erase(q.expected.dataFolder);
                  q.attributes[q.expected.dataFolder] = {kErrorFileNotFound, false, false};
                },
                {{"data folder", Verdict::Problem, "missing"},
                 {"no link on the data folder's path", Verdict::Ok, "does not exist"}}},
               {"a standard user may not read the LOG folder's rights",
                [](FakeQueries& q) { q.security[q.expected.logFolder].error = kErrorAccessDenied; },
                {{"LOG folder", Verdict::CannotTell, "needs an elevated prompt"}}},
           });

  FakeQueries once;
  CheckFolders(once, once.expected);
  EXPECT_EQ(once.probes, 1) << "the scratch folder is made once a run";
}

TEST(DoctorLibrarySearch, NamesEveryFolderUsersMayWrite) {
  RunTable([](FakeQueries& q) { return CheckLibrarySearch(q, q.expected); }, Verdict::Ok,
           {
               {"three folders on the PATH that others may write, one of them only for one account",
                [](FakeQueries& q) {
                  q.registry[{FakeQueries::kEnvironmentKey, "Path"}].text =
                      "C:\\Windows\\system32;C:\\Tools;C:\\Windows;C:\\Python;C:\\Mine";
                  q.security["C:\\Tools"] = Security(kSidSystem, "O:SY", {Allow(kUsers, 0x1301BF)});
                  q.security["C:\\Python"] = Security(kSomeUser, "O:U", {Allow("S-1-5-11", 0x2)});
                  q.security["C:\\Mine"] = Security(kSidSystem, "O:SY", AdministratorsOnly());
                  q.security["C:\\Mine"].dacl.push_back(Allow(kSomeUser, 0x1301BF));
                },
                {{"system PATH", Verdict::Problem,
                  "writable: C:\\Tools by S-1-5-32-545 (0x10006); C:\\Python by S-1-5-11 (0x2); "
                  "C:\\Mine by S-1-5-21-1-2-3-1001 (0x10006)"}}},
               {"the data folder with ProgramData's rights",
                [](FakeQueries& q) { q.security[q.expected.dataFolder].dacl.push_back(Allow(kUsers, 0x100116, 0x02)); },
                {{"data folder", Verdict::Problem, "write for S-1-5-32-545 (0x6)"}}},
               {"a PATH folder that cannot be read",
                [](FakeQueries& q) { q.security["C:\\Windows"].error = kErrorAccessDenied; },
                {{"system PATH", Verdict::CannotTell, "C:\\Windows (error 5)"}}},
               {"access lists made up here",
                [](FakeQueries& q) { q.probe.readBack = "D:(A;;FA;;;WD)"; },
                {{"service's folder", Verdict::CannotTell, "does not keep access lists"},
                 {"data folder", Verdict::CannotTell},
                 {"system PATH", Verdict::CannotTell}}},
               {"no system PATH to read",
                [](FakeQueries& q) { q.registry.erase({FakeQueries::kEnvironmentKey, "Path"}); },
                {{"system PATH", Verdict::CannotTell, "error 2"}}},
           });
}

TEST(DoctorPipe, TheServerTheAnswersTheEngineAndTheSecurity) {
  std::vector<std::string> asked;
  std::map<std::string, StateAnswer> answers{{"state", {kExitDone, ""}}, {"status", {kExitDone, ""}}};
  const auto group = [&](FakeQueries& q) {
    asked.clear();
    return CheckPipe(q, q.expected, [&](const std::string& subcommand) {
      asked.push_back(subcommand);
      return answers.at(subcommand);
    });
  };
  RunTable(group, Verdict::Ok,
           {
               {"nobody serves the pipe",
                [](FakeQueries& q) { q.pipe = Absent(kErrorFileNotFound); },
                {{"served by the service", Verdict::Problem, "sc start SorvaneVelmoraService"},
                 {"answers \"Get Current State\"", Verdict::Problem, "nobody serves the pipe"},
                 {"engine", Verdict::Problem, "nobody serves the pipe"},
                 {"security", Verdict::Problem}}},
               {"an impostor while the service is stopped",
                [](FakeQueries& q) {
                  q.status.state = static_cast<std::uint32_t>(ServiceState::Stopped);
                  q.status.processId = 0;
                  q.pipe.serverProcessId = 666;
                  q.pipe.serverImage = "C:\\Users\\x\\impostor.exe";
                },
                {{"served by the service", Verdict::Problem,
                  "process 666 (C:\\Users\\x\\impostor.exe), while the service is not running"},
                 {"answers \"Get Current State\"", Verdict::Problem, "nothing was sent"},
                 {"engine", Verdict::Problem, "nothing was sent"},
                 {"security", Verdict::Problem, "not the service's pipe"}}},
               {"another process while the service runs",
                [](FakeQueries& q) { q.pipe.serverProcessId = 77; },
                {{"served by the service", Verdict::Problem, "process 77"},
                 {"answers \"Get Current State\"", Verdict::Problem},
                 {"engine", Verdict::Problem},
                 {"security", Verdict::Problem}}},
               {"every instance busy", [](FakeQueries& q) { q.pipe = Absent(kErrorPipeBusy); },
                {{"served by the service", Verdict::CannotTell, "in use"},
                 {"answers \"Get Current State\"", Verdict::CannotTell},
                 {"engine", Verdict::CannotTell},
                 {"security", Verdict::CannotTell}}},
               {"Everyone may write",
                [](FakeQueries& q) { q.pipe.security.dacl.push_back(Allow(kEveryone, 0x12019F, 0)); },
                {{"security", Verdict::Problem, "write for S-1-1-0"}}},
               {"a null access list", [](FakeQueries& q) { q.pipe.security.daclPresent = false; },
                {{"security", Verdict::Problem, "everyone may write"}}},
               {"a null access list where every pipe made without a descriptor has one",
                [](FakeQueries& q) { q.pipe.security.daclPresent = q.scratchPipe.daclPresent = false; },
                {{"security", Verdict::CannotTell, "a scratch pipe reads back none"}}},
               {"the owner may write, whoever it is",
                [](FakeQueries& q) {
                  q.pipe.security.owner = kSomeUser;
                  q.pipe.security.dacl.push_back(Allow(kSomeUser, 0x1F01FF, 0));
                },
                {}},
           });

  FakeQueries impostor;
  impostor.status.state = static_cast<std::uint32_t>(ServiceState::Stopped);
  impostor.pipe.serverProcessId = 666;
  group(impostor);
  EXPECT_TRUE(asked.empty()) << "asked an impostor";

  // What the service answers to "state", then to "status", and the verdicts of both rows.
  struct AnswerCase {
    const char* what;
    StateAnswer state;
    StateAnswer status;
    Verdict answersRow;
    Verdict engineRow;
    std::string engineSays;
  };
  const std::vector<AnswerCase> cases{
      {"healthy", {kExitDone, ""}, {kExitDone, ""}, Verdict::Ok, Verdict::Ok, "answered"},
      {"a service without its engine", {kExitDone, ""}, {kExitServiceError, "the service answered with its error"},
       Verdict::Ok, Verdict::Problem, "runs without its engine"},
      {"a standard user", {kExitAccessDenied, "access to the pipe was refused"}, {kExitDone, ""}, Verdict::CannotTell,
       Verdict::CannotTell, "needs an elevated prompt"},
      {"no answer at all", {kExitNoAnswer, "no answer within 10000 ms"}, {kExitDone, ""}, Verdict::Problem,
       Verdict::CannotTell, "did not answer"},
      {"another server", {kExitNotTheService, "served by process 9"}, {kExitDone, ""}, Verdict::Problem,
       Verdict::CannotTell, "did not answer"},
      {"the status lost", {kExitDone, ""}, {kExitNoAnswer, "no answer within 10000 ms"}, Verdict::Ok, Verdict::Problem,
       "no answer within 10000 ms"},
  };
  FakeQueries healthy;
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.what);
    answers = {{"state", c.state}, {"status", c.status}};
    const std::vector<CheckResult> rows = group(healthy);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(asked.front(), "state");
    EXPECT_EQ(asked.size(), c.state.exitCode == kExitDone ? 2u : 1u) << "status asked only of a service that answered";
    EXPECT_EQ(rows.at(1).verdict, c.answersRow);
    if (c.answersRow == Verdict::Problem) {
      EXPECT_EQ(rows.at(1).found, c.state.message);
    }
    EXPECT_EQ(rows.at(2).name, "engine");
    EXPECT_EQ(rows.at(2).verdict, c.engineRow);
    EXPECT_THAT(rows.at(2).found + " | " + rows.at(2).advice, HasSubstr(c.engineSays));
    if (c.engineRow == Verdict::Problem && c.status.exitCode == kExitServiceError) {
      EXPECT_THAT(rows.at(2).advice,
                  HasSubstr(Expected().engineLibrary + " back in C:\\Program Files\\Kestrand\\Sorvane"));
    }
  }
}

TEST(DoctorEventLog, TheSourceMustPointAtTheServiceProgram) {
  const std::string key = std::string(FakeQueries::kEventSourceKey) + Expected().serviceName;
  RunTable([](FakeQueries& q) { return CheckEventLog(q, q.expected); }, Verdict::Ok,
           {
               {"not registered", [&](FakeQueries& q) { q.registry.erase({key, "EventMessageFile"}); },
                {{"event source", Verdict::Problem, "not registered"}}},
               {"another program's messages",
                [&](FakeQueries& q) { q.registry[{key, "EventMessageFile"}].text = "C:\\Old\\SorvaneVelmoraService.exe"; },
                {{"event source", Verdict::Problem, "C:\\Old"}}},
               {"the case of the path does not matter",
                [&](FakeQueries& q) {
                  q.registry[{key, "EventMessageFile"}].text = "c:\\program files\\kestrand\\sorvane\\SorvaneVelmoraService.EXE";
                },
                {}},
           });
}

// ---- the whole run -----------------------------------------------------------------------

// Serves one client with the answer to what it asked, "Get Current State" or "Get Status", and
// keeps what it was sent. Without an engine, the status comes back as the error message.
class StateTransport final : public Transport {
 public:
  StateTransport(std::string& sink, bool withEngine) : written(sink), engine(withEngine) {}
  bool Write(const std::string& bytes) override {
    written += bytes;
    request = bytes;
    return true;
  }
  ReadStatus Read(std::string& chunk, std::chrono::milliseconds) override {
    if (answered) return ReadStatus::Closed;
    answered = true;
    using Velmora::CommandType;
    if (request == Sorvane::Testing::CommandText(CommandType::GetStatus) + '\0') {
      chunk = engine ? kStatusReply : Sorvane::Testing::kErrorReply;
    } else {
      chunk = Sorvane::Testing::CurrentStateReply(Velmora::PendingCommand::None());
    }
    chunk += '\0';
    return ReadStatus::Data;
  }

  static constexpr char kStatusReply[] =
      R"({"details":{"deactivatedItems":0,"deactivatedPotential":0,"foundItems":20,"foundPotential":30,"ignoredItems":0,"impact":0,"percent":100,"state":2},"messageType":8})";

 private:
  std::string& written;
  bool engine;
  std::string request;
  bool answered = false;
};

class StateOpener final : public PipeOpener {
 public:
  OpenAttempt Open(const std::string& pipe, PipeAccess, bool verify) override {
    verified = verified && verify;
    opened.push_back(pipe);
    return {OpenAttempt::Outcome::Opened, std::make_unique<StateTransport>(written, engine), 0, {}};
  }
  void Pause(const std::string&, OpenAttempt::Outcome, std::chrono::milliseconds) override {}
  std::string written;
  std::vector<std::string> opened;
  bool verified = true;
  bool engine = true;
};

TEST(DoctorRun, PrintsEveryVerdictAndExitsTenOnlyForAProblem) {
  struct RunCase {
    const char* what;
    std::function<void(FakeQueries&)> apply;
    int code;
    bool engine = true;
  };
  const std::vector<RunCase> cases{
      {"healthy", [](FakeQueries&) {}, kExitDone},
      {"cannot tell is no problem", [](FakeQueries& q) { q.failureActions.error = kErrorInvalidLevel; }, kExitDone},
      {"stopped", [](FakeQueries& q) {
         q.status.state = static_cast<std::uint32_t>(ServiceState::Stopped);
         q.pipe = Absent(kErrorFileNotFound);
       }, kExitDoctorFoundProblem},
      {"running without its engine", [](FakeQueries&) {}, kExitDoctorFoundProblem, false},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool json : {false, true}) {
      FakeQueries queries;
      c.apply(queries);
      StateOpener opener;
      opener.engine = c.engine;
      std::ostringstream out;
      std::ostringstream err;
      std::vector<std::string> arguments{"doctor"};
      if (json) arguments.push_back("--json");
      EXPECT_EQ(RunCli(arguments, opener, out, err, ProgressStyle::PlainLines, kMaxIncomingMessageSize, {}, &queries),
                c.code)
          << out.str() << err.str();
      EXPECT_EQ(err.str(), "");
      EXPECT_TRUE(opener.verified) << "the state was asked without the server check";
      for (const std::string& pipe : opener.opened) EXPECT_EQ(pipe, queries.expected.pipeName);
      // Nothing but the two read-only questions ever reaches the pipe.
      if (!opener.written.empty()) {
        EXPECT_EQ(opener.written, Sorvane::Testing::CommandText(Velmora::CommandType::GetCurrentState) + '\0' +
                                      Sorvane::Testing::CommandText(Velmora::CommandType::GetStatus) + '\0');
      }
      if (!json) {
        EXPECT_THAT(out.str(), HasSubstr("Service\n"));
        EXPECT_THAT(out.str(), HasSubstr("\nLibrary search\n"));
        if (c.code == kExitDoctorFoundProblem) {
          EXPECT_THAT(out.str(), HasSubstr("\n                      fix: "));
        }
        if (!c.engine) {
          EXPECT_THAT(out.str(), HasSubstr("runs without its engine"));
        }
        continue;
      }
      const nlohmann::json report = nlohmann::json::parse(out.str(), nullptr, false);
      ASSERT_TRUE(report.is_object()) << out.str();
      int problems = 0;
      for (const nlohmann::json& check : report.at("checks")) {
        ASSERT_TRUE(check.contains("group") && check.contains("check") && check.contains("expected") &&
                    check.contains("found"));
        const std::string verdict = check.at("verdict");
        if (verdict == "problem") {
          ++problems;
          EXPECT_FALSE(check.at("fix").get<std::string>().empty());
        }
        if (verdict == "cannot tell here") {
          EXPECT_FALSE(check.at("reason").get<std::string>().empty());
        }
      }
      EXPECT_EQ(report.at("counts").at("problem"), problems);
      EXPECT_EQ(problems > 0, c.code == kExitDoctorFoundProblem);
    }
  }
}

// A service installed by hand with install-service.cmd into a folder of its own is judged
// where it is registered: one row says the package's layout is expected, and every other
// check reads that folder.
TEST(DoctorRun, AServiceInstalledByHandIsJudgedWhereItIsRegistered) {
  constexpr char kByHand[] = "C:\\Build\\bin";
  const auto installByHand = [&](FakeQueries& q) {
    const std::string packageFolder = q.expected.installFolder;
    q.config.binaryPath = std::string("\"") + kByHand + "\\SorvaneVelmoraService.exe\"";
    for (const std::string& file : q.expected.installedFiles) {
      q.versions[std::string(kByHand) + "\\" + file] = q.versions.at(packageFolder + "\\" + file);
      q.signatures[std::string(kByHand) + "\\" + file] = q.signatures.at(packageFolder + "\\" + file);
      q.versions.erase(packageFolder + "\\" + file);
    }
    q.security[kByHand] = q.security.at(packageFolder);
    q.security[std::string(kByHand) + "\\LOG"] = q.security.at(q.expected.logFolder);
    q.security.erase(packageFolder);
    q.security.erase(q.expected.logFolder);
    q.registry[{std::string(FakeQueries::kEventSourceKey) + q.expected.serviceName, "EventMessageFile"}].text =
        std::string(kByHand) + "\\SorvaneVelmoraService.exe";
  };
  const auto run = [](FakeQueries& q) {
    return RunAllChecks(q, InstallationExpectations(q, q.folders), [](const std::string&) {
      return StateAnswer{kExitDone, ""};
    });
  };

  FakeQueries package;
  const std::vector<CheckResult> healthy = run(package);
  FakeQueries byHand;
  installByHand(byHand);
  const std::vector<CheckResult> rows = run(byHand);
  ASSERT_EQ(rows.size(), healthy.size());
  int problems = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].group + ": " + rows[i].name + ": " + rows[i].found + " / " + rows[i].advice);
    if (rows[i].name == "binary path") {
      EXPECT_EQ(rows[i].verdict, Verdict::Problem);
      EXPECT_THAT(rows[i].found, HasSubstr("installed by hand: the other checks look at C:\\Build\\bin"));
      EXPECT_THAT(rows[i].advice, HasSubstr("msiexec /i"));
    } else {
      EXPECT_EQ(rows[i].verdict, healthy[i].verdict);
    }
    problems += rows[i].verdict == Verdict::Problem;
  }
  EXPECT_EQ(problems, 1) << "the package's layout is said to be expected once";

  // What is wrong with such an installation is mended with its own scripts, in its folder.
  FakeQueries missingEngine;
  installByHand(missingEngine);
  missingEngine.versions.erase(std::string(kByHand) + "\\" + Expected().engineLibrary);
  for (const CheckResult& row : run(missingEngine)) {
    if (row.name != Expected().engineLibrary + " version") continue;
    EXPECT_EQ(row.verdict, Verdict::Problem);
    EXPECT_THAT(row.advice, HasSubstr("install-service.cmd in C:\\Build\\bin"));
  }

  // Another program registered under the service's name moves nothing.
  FakeQueries other;
  other.config.binaryPath = "\"C:\\Users\\x\\other.exe\"";
  EXPECT_EQ(InstallationExpectations(other, other.folders).installFolder, other.expected.installFolder);
}

TEST(DoctorRun, TheRegisteredProgramIsReadFromTheCommandLine) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("C:\Program Files\K\SorvaneVelmoraService.exe" --flag)", R"(C:\Program Files\K\SorvaneVelmoraService.exe)"},
      {R"(C:\Program Files\K\SorvaneVelmoraService.exe --flag)", R"(C:\Program Files\K\SorvaneVelmoraService.exe)"},
      {R"(C:\Program Files\K\sorvanevelmoraservice.EXE)", R"(C:\Program Files\K\sorvanevelmoraservice.EXE)"},
      {R"(C:\Program Files\K\other.exe)", R"(C:\Program Files\K\other.exe)"},
  };
  for (const auto& [line, program] : cases) {
    EXPECT_EQ(RegisteredProgram(line, "SorvaneVelmoraService.exe"), program) << line;
  }
}

TEST(DoctorReportTable, ShowsTheFixUnderAProblemAndTheReasonForCannotTell) {
  const std::vector<CheckResult> rows{
      {"Service", "state", "RUNNING", "STOPPED", Verdict::Problem, "sc start X"},
      {"Service", "failure actions", "restart", "", Verdict::CannotTell, "error 124"},
      {"Files", "a.dll signature", "valid", "unsigned", Verdict::Unsigned, ""},
  };
  const std::string table = RenderTable(rows);
  EXPECT_THAT(table, HasSubstr("Service\n  problem           state"));
  EXPECT_THAT(table, HasSubstr("STOPPED\n                      expected: RUNNING\n                      fix: sc start X\n"));
  EXPECT_THAT(table, HasSubstr("cannot tell here  failure actions"));
  EXPECT_THAT(table, HasSubstr("\nFiles\n  unsigned          a.dll signature"));
  EXPECT_THAT(table, HasSubstr("3 checks: 0 ok, 1 problem, 1 cannot tell here, 1 unsigned\n"));
  EXPECT_FALSE(AnyProblem({rows[1], rows[2]}));
  EXPECT_TRUE(AnyProblem(rows));

  // The longest name the doctor prints, and a longer one, keep two blanks before the found text.
  for (const std::string name : {"SorvaneVelmoraService.exe signature", "a name longer than any column it was given"}) {
    const std::string line = RenderTable({{"Files", name, "valid", "unsigned", Verdict::Unsigned, ""}});
    EXPECT_THAT(line, HasSubstr(name + "  unsigned\n")) << line;
  }
}

}  // namespace
