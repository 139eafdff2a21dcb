// The data folder's rules against every state the two folders can be found in, through a
// file system held in memory: what is done to each folder, what the engine is given, and
// what is reported.

#include "common/TextConversion.h"
#include "service/DataFolderGuard.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using Sorvane::ToUtf8;
using Sorvane::WideString;
using namespace Sorvane::ServiceHost;

constexpr char kMaker[] = R"(D:\Data\Kestrand)";
constexpr char kData[] = R"(D:\Data\Kestrand\Sorvane)";

struct Entry {
  EntryKind kind = EntryKind::Missing;
  RightsVerdict rights = RightsVerdict::Ours;
};

// Folders by path, with what the Win32 side would do to them; every call is written down,
// marked with "!" while the privileges are enabled.
class MemoryFileSystem final : public DataFolderFileSystem {
 public:
  std::map<std::string, Entry> entries;
  std::vector<std::string> calls;
  bool privilegesAvailable = true;
  bool keepsAccessLists = true;
  // The one call that fails, as "SetRights D:\...".
  std::string failingCall;
  // A link put in the data folder's place after it was checked.
  bool swappedAfterCheck = false;

  EntryKind Open(const WideString& path) override {
    Record("Open", path);
    return Get(path).kind;
  }
  bool RemoveLink(const WideString& path) override {
    if (!Record("RemoveLink", path)) return false;
    Vacate(path);
    return true;
  }
  bool CreateFolder(const WideString& path) override {
    if (!Record("CreateFolder", path)) return false;
    Get(path) = {EntryKind::Folder, keepsAccessLists ? RightsVerdict::Ours : RightsVerdict::Foreign};
    return true;
  }
  FoundRights ReadRights(const WideString& path) override {
    Record("ReadRights", path);
    const RightsVerdict rights = Get(path).rights;
    return {rights, rights == RightsVerdict::Foreign ? "owner S-1-5-21-1-2-3-1001" : "no readable descriptor"};
  }
  std::unique_ptr<ReclaimPrivileges> EnableReclaimPrivileges() override {
    calls.push_back(privilegesAvailable ? "EnablePrivileges" : "EnablePrivileges failed");
    if (!privilegesAvailable) return nullptr;
    return std::make_unique<Privileges>(*this);
  }
  bool SetRights(const WideString& path) override {
    if (!Record("SetRights", path)) return false;
    Entry& entry = Get(path);
    // A DACL that shuts SYSTEM out leaves it neither the right to take ownership nor to
    // write a DACL, unless the privileges grant them.
    if (entry.rights == RightsVerdict::Unreadable && privilegesEnabled == 0) {
      error = "access denied";
      return false;
    }
    entry.rights = keepsAccessLists ? RightsVerdict::Ours : RightsVerdict::Foreign;
    return true;
  }
  bool TakeOwnershipBelow(const WideString& path) override { return Record("TakeOwnershipBelow", path); }
  bool MoveAside(const WideString& path, const WideString& newName) override {
    if (!Record("MoveAside", path, " to " + ToUtf8(newName))) return false;
    Vacate(path);
    return true;
  }
  bool ReachesHeldFolder(const WideString& path) override {
    Record("Reaches", path);
    return !swappedAfterCheck && Get(path).kind == EntryKind::Folder;
  }
  std::string LastError() override { return error; }

 private:
  struct Privileges final : ReclaimPrivileges {
    explicit Privileges(MemoryFileSystem& fileSystem) : owner(fileSystem) { ++owner.privilegesEnabled; }
    ~Privileges() override { --owner.privilegesEnabled; }
    MemoryFileSystem& owner;
  };

  Entry& Get(const WideString& path) { return entries[ToUtf8(path)]; }
  // Nothing is left at `path`, nor below it: what was seen through a link there was elsewhere.
  void Vacate(const WideString& path) {
    const std::string prefix = ToUtf8(path) + "\\";
    std::erase_if(entries, [&](const auto& entry) { return entry.first.rfind(prefix, 0) == 0; });
    Get(path).kind = EntryKind::Missing;
  }
  // False for the failing call.
  bool Record(const char* call, const WideString& path, const std::string& more = "") {
    std::string text = std::string(call) + " " + Name(ToUtf8(path)) + more;
    if (privilegesEnabled > 0) text += " !";
    calls.push_back(text);
    if (failingCall == std::string(call) + " " + Name(ToUtf8(path))) {
      error = "access denied";
      return false;
    }
    return true;
  }
  static std::string Name(const std::string& path) {
    if (path == kMaker) return "K";
    if (path == kData) return "S";
    return path;
  }

  int privilegesEnabled = 0;
  std::string error = "no error";
};

struct Case {
  const char* name;
  Entry maker;
  Entry data;
  DataFolderMode mode;
  void (*adjust)(MemoryFileSystem&);
  std::vector<std::string> calls;
  bool engineBound;
  std::vector<ReportKind> reports;
  // A piece of text that the reports must carry, if any.
  const char* reportText;
};

constexpr Entry kMissing{EntryKind::Missing, RightsVerdict::Ours};
constexpr Entry kOurs{EntryKind::Folder, RightsVerdict::Ours};
constexpr Entry kUsers{EntryKind::Folder, RightsVerdict::Foreign};
constexpr Entry kShutOut{EntryKind::Folder, RightsVerdict::Unreadable};
constexpr Entry kLink{EntryKind::Link, RightsVerdict::Ours};
constexpr Entry kFile{EntryKind::NotAFolder, RightsVerdict::Foreign};
constexpr DataFolderMode kStart = DataFolderMode::ServiceStart;
constexpr DataFolderMode kFirst = DataFolderMode::FirstInstall;

void Nothing(MemoryFileSystem&) {}
void NoPrivileges(MemoryFileSystem& fs) { fs.privilegesAvailable = false; }
void NoAccessLists(MemoryFileSystem& fs) { fs.keepsAccessLists = false; }
void DataRightsFail(MemoryFileSystem& fs) { fs.failingCall = "SetRights S"; }
void ContentsFail(MemoryFileSystem& fs) { fs.failingCall = "TakeOwnershipBelow S"; }
void LinkCannotGo(MemoryFileSystem& fs) { fs.failingCall = "RemoveLink K"; }
void Swapped(MemoryFileSystem& fs) { fs.swappedAfterCheck = true; }

// The reclaim of a foreign data folder at a service start, privileges around it only.
const std::vector<std::string> kReclaimData = {"EnablePrivileges", "SetRights S !", "ReadRights S !",
                                               "TakeOwnershipBelow S !", "SetRights S !"};

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const Case kCases[] = {
    {"missing: both made with our rights", kMissing, kMissing, kStart, Nothing,
     {"Open K", "CreateFolder K", "Open S", "CreateFolder S", "Reaches S"}, true, {}, nullptr},
    {"already ours: only read", kOurs, kOurs, kStart, Nothing,
     {"Open K", "ReadRights K", "Open S", "ReadRights S", "Reaches S"}, true, {}, nullptr},
    {"ProgramData's rights, owned by a user: both reclaimed at a start, data kept", kUsers, kUsers, kStart, Nothing,
     Join({{"Open K", "ReadRights K", "EnablePrivileges", "SetRights K !", "ReadRights K !", "Open S",
            "ReadRights S"},
           kReclaimData,
           {"EnablePrivileges", "TakeOwnershipBelow K !", "SetRights K !", "Reaches S"}}),
     true, {ReportKind::Reclaimed, ReportKind::Reclaimed}, "owner S-1-5-21-1-2-3-1001"},
    {"ProgramData's rights at a first install: the data folder moved aside, a fresh one made", kUsers, kUsers,
     kFirst, Nothing,
     {"Open K", "ReadRights K", "EnablePrivileges", "SetRights K !", "ReadRights K !", "Open S", "ReadRights S",
      "MoveAside S to Sorvane.untrusted-20261229-170000", "CreateFolder S", "EnablePrivileges",
      "TakeOwnershipBelow K !", "SetRights K !", "Reaches S"},
     true, {ReportKind::MovedAside, ReportKind::Reclaimed}, "Sorvane.untrusted-20261229-170000"},
    {"a first install over our own folder keeps it", kOurs, kOurs, kFirst, Nothing,
     {"Open K", "ReadRights K", "Open S", "ReadRights S", "Reaches S"}, true, {}, nullptr},
    {"Kestrand is a link: removed, never followed", kLink, kOurs, kStart, Nothing,
     {"Open K", "RemoveLink K", "CreateFolder K", "Open S", "CreateFolder S", "Reaches S"}, true,
     {ReportKind::LinkRemoved}, R"(D:\Data\Kestrand without following it)"},
    {"Sorvane is a link", kOurs, kLink, kStart, Nothing,
     {"Open K", "ReadRights K", "Open S", "RemoveLink S", "CreateFolder S", "Reaches S"}, true,
     {ReportKind::LinkRemoved}, nullptr},
    {"Sorvane is a file: moved aside even at a start", kOurs, kFile, kStart, Nothing,
     {"Open K", "ReadRights K", "Open S", "MoveAside S to Sorvane.untrusted-20261229-170000", "CreateFolder S",
      "Reaches S"},
     true, {ReportKind::MovedAside}, "a file"},
    {"the DACL shuts SYSTEM out: taken back with the privileges", kOurs, kShutOut, kStart, Nothing,
     Join({{"Open K", "ReadRights K", "Open S", "ReadRights S"}, kReclaimData, {"Reaches S"}}), true,
     {ReportKind::Reclaimed}, "no readable descriptor"},
    {"no privileges: a folder that still grants SYSTEM its rights is taken back", kOurs, kUsers, kStart,
     NoPrivileges,
     {"Open K", "ReadRights K", "Open S", "ReadRights S", "EnablePrivileges failed", "SetRights S", "ReadRights S",
      "TakeOwnershipBelow S", "SetRights S", "Reaches S"},
     true, {ReportKind::Reclaimed}, "could not be enabled"},
    {"no privileges and SYSTEM shut out: the engine stays unbound", kOurs, kShutOut, kStart, NoPrivileges,
     {"Open K", "ReadRights K", "Open S", "ReadRights S", "EnablePrivileges failed", "SetRights S"}, false,
     {ReportKind::Failed}, "could not be enabled"},
    {"the reclaim fails: the engine stays unbound", kOurs, kUsers, kStart, DataRightsFail,
     {"Open K", "ReadRights K", "Open S", "ReadRights S", "EnablePrivileges", "SetRights S !"}, false,
     {ReportKind::Failed}, "access denied"},
    {"what is inside cannot be taken over: the engine stays unbound", kOurs, kUsers, kStart, ContentsFail,
     {"Open K", "ReadRights K", "Open S", "ReadRights S", "EnablePrivileges", "SetRights S !", "ReadRights S !",
      "TakeOwnershipBelow S !"},
     false, {ReportKind::Failed}, "access denied"},
    {"a link that cannot be removed: the engine stays unbound", kLink, kOurs, kStart, LinkCannotGo,
     {"Open K", "RemoveLink K"}, false, {ReportKind::Failed}, nullptr},
    {"no access lists: said once, nothing judged or reclaimed", kUsers, kUsers, kStart, NoAccessLists,
     {"Open K", "ReadRights K", "EnablePrivileges", "SetRights K !", "ReadRights K !", "Open S", "Reaches S"}, true,
     {ReportKind::NoAccessLists}, "links are still refused"},
    {"no access lists at a first install: the data is kept", kUsers, kUsers, kFirst, NoAccessLists,
     {"Open K", "ReadRights K", "EnablePrivileges", "SetRights K !", "ReadRights K !", "Open S", "Reaches S"}, true,
     {ReportKind::NoAccessLists}, nullptr},
    {"no access lists: links are still removed", kLink, kLink, kStart, NoAccessLists,
     {"Open K", "RemoveLink K", "CreateFolder K", "Open S", "CreateFolder S", "Reaches S"}, true,
     {ReportKind::LinkRemoved}, nullptr},
    {"a link swapped in after the check: the engine is not given the path", kOurs, kOurs, kStart, Swapped,
     {"Open K", "ReadRights K", "Open S", "ReadRights S", "Reaches S"}, false, {ReportKind::Failed},
     "does not lead to the folder that was checked"},
};

TEST(DataFolderGuardTest, EachStateOfTheFolders) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem fs;
    fs.entries[kMaker] = c.maker;
    fs.entries[kData] = c.data;
    c.adjust(fs);

    const DataFolderOutcome outcome = SecureDataFolder(fs, SORVANE_WIDE(R"(D:\Data)"), SORVANE_WIDE("Kestrand"),
                                                       SORVANE_WIDE("Sorvane"), c.mode, SORVANE_WIDE("20261229-170000"));

    EXPECT_EQ(fs.calls, c.calls);
    EXPECT_EQ(ToUtf8(outcome.engineFolder), c.engineBound ? kData : "");
    std::vector<ReportKind> kinds;
    std::string texts;
    for (const DataFolderReport& report : outcome.reports) {
      kinds.push_back(report.kind);
      texts += report.text + "\n";
    }
    EXPECT_EQ(kinds, c.reports) << texts;
    if (c.reportText != nullptr) {
      EXPECT_NE(texts.find(c.reportText), std::string::npos) << texts;
    }
    // Whatever happened, the folder the engine is given is a real folder.
    if (c.engineBound) {
      EXPECT_EQ(fs.entries[kData].kind, EntryKind::Folder);
    }
  }
}

}  // namespace
