// The data folder's rules against every state the two folders can be found in, through a
// file system held in memory: what is done to each folder and to what lies inside, what the
// engine is given, and what is reported.

#include "common/TextConversion.h"
#include "service/datafolder/DataFolderGuard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using Sorvane::ToUtf8;
using std::strlen;
using Sorvane::WideString;
using namespace Sorvane::ServiceHost;

// kData has to begin with kMaker plus a backslash: the prefix tests in Name, Vacate and the final
// check of the test treat the data folder as lying inside the maker folder. Both must also match
// the pieces that the test hands to SecureDataFolder.
constexpr char kMaker[] = R"(D:\Data\Kestrand)";
constexpr char kData[] = R"(D:\Data\Kestrand\Sorvane)";

// The state of one path. The constants and the table fill it by position, so the order of the
// fields matters; trailing fields that are left out keep the defaults, which describe something of
// ours with one name.
struct Entry {
  EntryKind kind = EntryKind::Missing;
  RightsVerdict rights = RightsVerdict::Ours;
  bool ownerOurs = true;
  // Entries of its own in its DACL, beside whatever it inherits.
  bool explicitEntries = false;
  // Names that the file has on the volume. With more than one, a change to its security shows
  // under the other names as well, which is what Touch looks for.
  unsigned links = 1;
  // Compares every field, so a refused install that left only the owner changed would still be
  // noticed.
  bool operator==(const Entry&) const = default;
};

// Folders and files by path, with what the Win32 side would do to them; every call is written
// down, marked with "!" while the privileges are enabled.
class MemoryFileSystem final : public DataFolderFileSystem {
 public:
  // Sorted by path, and so ListChildren hands out names in a fixed order: "elsewhere", "linked",
  // "state.db", "sub". The expected call lists rely on that order.
  std::map<std::string, Entry> entries;
  std::vector<std::string> calls;
  // When false, EnableReclaimPrivileges returns null, and the calls that follow are recorded
  // without "!".
  bool privilegesAvailable = true;
  // When false, setting an owner or rights still reports success, but a later ReadRights shows a
  // foreign owner. The difference can only be found by reading back, and the rows with
  // NoAccessLists expect exactly that reading after "SetOwner K".
  bool keepsAccessLists = true;
  std::optional<FolderOwner> callerOwner = FolderOwner::System;
  // The one call that fails, as "SetRights D:\...".
  std::string failingCall;
  // A link put in the data folder's place after it was checked.
  bool swappedAfterCheck = false;
  // What lies elsewhere on the volume: the file whose descriptor a hard link inside shares,
  // what a link inside points to. A security call on either changes it.
  bool somethingElsewhereResecured = false;

  // The result of Record is ignored, so failingCall cannot make this call fail; what the caller
  // learns depends on the entry's kind alone.
  EntryKind Open(const WideString& path) override {
    Record("Open", path);
    return Get(path).kind;
  }
  // Vacate also drops what was seen through the link. With kLink for K and kOurs for S, removing K
  // leaves S missing too, which is why that row goes on to expect "CreateFolder S as SY".
  bool RemoveLink(const WideString& path) override {
    if (!Record("RemoveLink", path)) return false;
    Vacate(ToUtf8(path));
    return true;
  }
  // Recorded without a path and without the "!" mark, even while the privileges are enabled. No
  // row expects it more than once, so the answer has to be kept for the second folder instead of
  // being asked for again.
  std::optional<FolderOwner> OwnerWeMaySet() override {
    calls.push_back("Owner");
    return callerOwner;
  }
  // Replaces the whole entry, so explicitEntries and links return to their defaults whatever stood
  // at the path before.
  bool CreateFolder(const WideString& path, FolderOwner owner) override {
    if (!Record("CreateFolder", path, As(owner))) return false;
    Get(path) = {EntryKind::Folder, keepsAccessLists ? RightsVerdict::Ours : RightsVerdict::Foreign, keepsAccessLists};
    return true;
  }
  // The last field is the owner as a string, and RestoreOwner decides by it. A reading taken after
  // SetOwner says "S-1-5-18", so putting a user's owner back needs the reading taken before.
  FoundRights ReadRights(const WideString& path) override {
    Record("ReadRights", path);
    const Entry& entry = Get(path);
    return {entry.rights, entry.ownerOurs,
            entry.rights == RightsVerdict::Foreign ? "owner S-1-5-21-1-2-3-1001" : "no readable descriptor",
            entry.ownerOurs ? "S-1-5-18" : "S-1-5-21-1-2-3-1001"};
  }
  // The privileges last as long as the returned object. In the expected lists "Open S" carries no
  // "!" after "ReadRights K !", so they must have been given up between the two folders, not held
  // for the whole run.
  std::unique_ptr<ReclaimPrivileges> EnableReclaimPrivileges() override {
    calls.push_back(privilegesAvailable ? "EnablePrivileges" : "EnablePrivileges failed");
    if (!privilegesAvailable) return nullptr;
    return std::make_unique<Privileges>(*this);
  }
  // Changes the owner only: a foreign folder stays RightsVerdict::Foreign until SetRights. The
  // attempt is recorded before it can be denied, so "SetOwner S as SY" is the last call in the row
  // where SYSTEM is shut out and no privileges are to be had.
  bool SetOwner(const WideString& path, FolderOwner owner) override {
    if (!Record("SetOwner", path, As(owner))) return false;
    Entry& entry = Get(path);
    // A DACL that shuts SYSTEM out leaves it neither the right to take ownership nor to
    // write a DACL, unless the privileges grant them.
    if (entry.rights == RightsVerdict::Unreadable && privilegesEnabled == 0) {
      error = "access denied";
      return false;
    }
    Touch(entry);
    entry.ownerOurs = keepsAccessLists;
    return true;
  }
  // Goes by the owner in `found`, not by the present state. For a user's folder that string is
  // "S-1-5-21-1-2-3-1001", so ownerOurs becomes false again and the entry equals the one the case
  // began with.
  bool RestoreOwner(const WideString& path, const FoundRights& found) override {
    if (!Record("RestoreOwner", path)) return false;
    Get(path).ownerOurs = found.owner == "S-1-5-18";
    return true;
  }
  // Leaves explicitEntries as it was, so a folder that began as kUsers still has the flag set
  // after it was reclaimed. The last check of the test makes an exception for the two folders
  // because of this.
  bool SetRights(const WideString& path, FolderOwner owner) override {
    if (!Record("SetRights", path, As(owner))) return false;
    Entry& entry = Get(path);
    Touch(entry);
    entry.rights = keepsAccessLists ? RightsVerdict::Ours : RightsVerdict::Foreign;
    entry.ownerOurs = keepsAccessLists;
    return true;
  }
  // A failed listing gives nullopt, which differs from the empty list of an empty folder: the
  // first must leave the engine unbound, the second lets the reclaiming go on.
  std::optional<std::vector<WideString>> ListChildren(const WideString& folder) override {
    if (!Record("List", folder)) return std::nullopt;
    std::vector<WideString> names;
    const std::string prefix = ToUtf8(folder) + "\\";
    for (const auto& [path, entry] : entries) {
      // Missing entries stay in the map after a removal or a mere lookup, so they have to be
      // skipped here or they would be listed as children.
      if (path.rfind(prefix, 0) != 0 || entry.kind == EntryKind::Missing) continue;
      const std::string name = path.substr(prefix.size());
      // Keeps direct children only: below S, "sub" is listed, while "sub\deep" still holds a
      // backslash and appears only when S\sub itself is listed.
      if (name.find('\\') == std::string::npos) names.push_back(Sorvane::ToUtf16(name));
    }
    return names;
  }
  // A child that cannot be opened comes back as Unopenable instead of stopping the walk here; the
  // caller has to treat that kind as a failure.
  ChildEntry OpenChild(const WideString& folder, const WideString& name) override {
    const WideString path = folder + SORVANE_WIDE("\\") + name;
    if (!Record("OpenChild", path)) return {EntryKind::Unopenable, 1};
    const Entry& entry = Get(path);
    return {entry.kind, entry.links};
  }
  // Takes away this one name and leaves no Missing entry behind. For a link or a hard link that is
  // all that may happen, since the target or the other name lies elsewhere.
  bool RemoveChild(const WideString& path) override {
    if (!Record("RemoveChild", path)) return false;
    entries.erase(ToUtf8(path));
    return true;
  }
  // Gives a child our owner and strips the entries of its own, so that it is left with what it
  // inherits. It must not be reached for a link or a file with several names, because Touch would
  // raise the flag.
  bool TakeOver(const WideString& path, FolderOwner owner) override {
    if (!Record("TakeOver", path, As(owner))) return false;
    Entry& entry = Get(path);
    Touch(entry);
    entry.ownerOurs = true;
    entry.explicitEntries = false;
    return true;
  }
  // Only recorded, for its place in the order: after SetRights when all went well, and also after
  // a failed List or OpenChild. Each row that lists a folder's contents expects one release for
  // the top folder, none for subfolders.
  void ReleaseChildren(const WideString& folder) override { Record("Release", folder); }
  bool MoveAside(const WideString& path, const WideString& newName) override {
    if (!Record("MoveAside", path, " to " + ToUtf8(newName))) return false;
    // It stays beside itself under the new name, with whatever lay inside it.
    const std::string from = ToUtf8(path);
    // Keeps the parent with its backslash and swaps the last part, so the entry stays in K and is
    // met again when K's own children are listed.
    const std::string to = from.substr(0, from.rfind('\\') + 1) + ToUtf8(newName);
    std::map<std::string, Entry> moved;
    for (const auto& [name, entry] : entries) {
      // Collected into a second map first, because Vacate erases the originals. The suffix is
      // carried over: "\sub" below Sorvane becomes "\sub" below the new name. Asking for the
      // backslash keeps siblings whose names merely begin with "Sorvane" out of the move.
      if (name == from || name.rfind(from + "\\", 0) == 0) moved[to + name.substr(from.size())] = entry;
    }
    Vacate(from);
    entries.insert(moved.begin(), moved.end());
    return true;
  }
  // Stands for the last look at the path before the engine gets it. With swappedAfterCheck it says
  // no although the entry is still a folder, so the earlier checks pass and only this one can stop
  // the engine.
  bool ReachesHeldFolder(const WideString& path) override {
    Record("Reaches", path);
    return !swappedAfterCheck && Get(path).kind == EntryKind::Folder;
  }
  std::string LastError() override { return error; }

 private:
  // Counts up while alive and down when destroyed, so nested holders would not end each other's
  // privileges. It refers to the file system and must not outlive it.
  struct Privileges final : ReclaimPrivileges {
    explicit Privileges(MemoryFileSystem& fileSystem) : owner(fileSystem) { ++owner.privilegesEnabled; }
    ~Privileges() override { --owner.privilegesEnabled; }
    MemoryFileSystem& owner;
  };

  static std::string As(FolderOwner owner) { return owner == FolderOwner::System ? " as SY" : " as BA"; }
  // SetOwner, SetRights and TakeOver call this before they change an entry. The flag is never
  // cleared, so a single wrong call anywhere in a run is enough to fail the case.
  void Touch(const Entry& entry) {
    if (entry.links > 1 || entry.kind == EntryKind::Link) somethingElsewhereResecured = true;
  }
  // Looking up an unknown path adds a Missing entry for it. Code that walks the map has to skip
  // that kind.
  Entry& Get(const WideString& path) { return entries[ToUtf8(path)]; }
  // Nothing is left at `path`, nor below it: what was seen through a link there was elsewhere.
  void Vacate(const std::string& path) {
    std::erase_if(entries, [&](const auto& entry) { return entry.first.rfind(path + "\\", 0) == 0; });
    // Only the kind changes; the old rights and owner stay in the entry until CreateFolder
    // overwrites it, and mean nothing while it is Missing.
    entries[path].kind = EntryKind::Missing;
  }
  // False for the failing call.
  bool Record(const char* call, const WideString& path, const std::string& more = "") {
    // Builds, for example, "SetOwner S as SY !". The failing call is compared without the owner
    // and the mark, so "SetOwner S" matches whoever the owner is and whether or not the privileges
    // are on. It is written down before it fails and therefore shows in the list.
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
    // The data folder must be tried first, since its path also begins with kMaker and would
    // otherwise become "K\Sorvane". A folder moved aside has "." and not a backslash after
    // "Sorvane", so it falls through to the second pair and is named below K.
    for (const auto& [folder, name] : {std::pair{kData, "S"}, std::pair{kMaker, "K"}}) {
      if (path == folder || path.rfind(std::string(folder) + "\\", 0) == 0) return name + path.substr(strlen(folder));
    }
    return path;
  }

  int privilegesEnabled = 0;
  std::string error = "no error";
};

// One row of the table, filled by position. The calls and the kinds of report are compared whole
// and in order; `failure` comes last with a default so that rows may leave it out.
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
  // Where it matters which failure it was.
  std::optional<DataFolderFailure> failure = std::nullopt;
};

constexpr Entry kMissing{EntryKind::Missing, RightsVerdict::Ours};
constexpr Entry kOurs{EntryKind::Folder, RightsVerdict::Ours};
// Made by a user below ProgramData: theirs, with entries of their own.
constexpr Entry kUsers{EntryKind::Folder, RightsVerdict::Foreign, false, true};
constexpr Entry kShutOut{EntryKind::Folder, RightsVerdict::Unreadable, false, true};
// The rights given here are never read: a link is removed straight after Open, without a
// ReadRights.
constexpr Entry kLink{EntryKind::Link, RightsVerdict::Ours};
constexpr Entry kFile{EntryKind::NotAFolder, RightsVerdict::Foreign, false, true};
constexpr DataFolderMode kStart = DataFolderMode::ServiceStart;
constexpr DataFolderMode kFirst = DataFolderMode::FirstInstall;
// The end of this name must equal the time stamp that the test passes to SecureDataFolder.
constexpr char kAside[] = "Sorvane.untrusted-20261229-170000";

void Nothing(MemoryFileSystem&) {}
void NoPrivileges(MemoryFileSystem& fs) { fs.privilegesAvailable = false; }
void Administrator(MemoryFileSystem& fs) { fs.callerOwner = FolderOwner::Administrators; }
void AdministratorWithoutPrivileges(MemoryFileSystem& fs) {
  Administrator(fs);
  NoPrivileges(fs);
}
void NeitherOwner(MemoryFileSystem& fs) { fs.callerOwner = std::nullopt; }
void NoAccessLists(MemoryFileSystem& fs) { fs.keepsAccessLists = false; }
void OwnerRefused(MemoryFileSystem& fs) { fs.failingCall = "SetOwner S"; }
// Matches the listing of the data folder itself only; "List S\sub" is a different call.
void ContentsUnlisted(MemoryFileSystem& fs) { fs.failingCall = "List S"; }
void LinkCannotGo(MemoryFileSystem& fs) { fs.failingCall = "RemoveLink K"; }
void Swapped(MemoryFileSystem& fs) { fs.swappedAfterCheck = true; }
// What a user left inside their folder: a link to a folder elsewhere, a hard link to a file
// elsewhere on the volume, a file of their own, a folder with a file of theirs in it.
void Planted(MemoryFileSystem& fs) {
  // The names sort in the order in which they are written here, so both links are dealt with
  // before the first file is taken over.
  const std::string data = kData;
  fs.entries[data + "\\elsewhere"] = {EntryKind::Link, RightsVerdict::Foreign, false, true};
  fs.entries[data + "\\linked"] = {EntryKind::NotAFolder, RightsVerdict::Foreign, false, true, 2};
  fs.entries[data + "\\state.db"] = {EntryKind::NotAFolder, RightsVerdict::Foreign, false, true};
  fs.entries[data + "\\sub"] = {EntryKind::Folder, RightsVerdict::Foreign, false, true};
  // Shows the order of the walk: this file has to be taken over before "sub", and "sub" before S
  // gets its rights.
  fs.entries[data + "\\sub\\deep"] = {EntryKind::NotAFolder, RightsVerdict::Foreign, false, true};
}
// Someone holds it open without delete sharing: it cannot be renamed.
void HeldOpen(MemoryFileSystem& fs) { fs.failingCall = "MoveAside S"; }
void PlantedAndHeld(MemoryFileSystem& fs) {
  Planted(fs);
  // Fails at the third child. The two links are gone by then and stay reported, nothing has been
  // taken over, and "sub" is never opened.
  fs.failingCall = "OpenChild S\\state.db";
}

// In the calls, K is the maker folder, S the data folder, SY and BA the owner asked for. When both
// are foreign, K gets its owner first, S is then dealt with completely, and only afterwards are
// K's children and rights changed. That split lets a first install which cannot move S aside undo
// its one change with "RestoreOwner K". When K's children are listed, S is not opened again,
// having been handled already.
const Case kCases[] = {
    {"missing: both made with our rights", kMissing, kMissing, kStart, Nothing,
     {"Open K", "Owner", "CreateFolder K as SY", "Open S", "CreateFolder S as SY", "Reaches S"}, true, {}, nullptr},
    {"an elevated administrator makes both, owned by Administrators", kMissing, kMissing, kFirst, Administrator,
     {"Open K", "Owner", "CreateFolder K as BA", "Open S", "CreateFolder S as BA", "Reaches S"}, true, {}, nullptr},
    {"a caller that may set neither owner makes nothing", kMissing, kMissing, kFirst, NeitherOwner, {"Open K", "Owner"},
     false, {ReportKind::Failed}, "elevated administrator", DataFolderFailure::NotMadeOurs},
    {"already ours: only read", kOurs, kOurs, kStart, Nothing,
     {"Open K", "ReadRights K", "Open S", "ReadRights S", "Reaches S"}, true, {}, nullptr},
    {"ProgramData's rights, owned by a user: both reclaimed at a start, data kept", kUsers, kUsers, kStart, Nothing,
     {"Open K", "ReadRights K", "EnablePrivileges", "Owner", "SetOwner K as SY !", "ReadRights K !", "Open S",
      "ReadRights S", "EnablePrivileges", "SetOwner S as SY !", "ReadRights S !", "List S !", "SetRights S as SY !",
      "Release S !", "EnablePrivileges", "List K !", "SetRights K as SY !", "Release K !", "Reaches S"},
     true, {ReportKind::Reclaimed, ReportKind::Reclaimed}, "owner S-1-5-21-1-2-3-1001"},
    {"planted content: links lose their names here and nothing of their security, the rest is taken over "
     "deepest first",
     kOurs, kUsers, kStart, Planted,
     {"Open K", "ReadRights K", "Open S", "ReadRights S", "EnablePrivileges", "Owner", "SetOwner S as SY !",
      "ReadRights S !", "List S !", "OpenChild S\\elsewhere !", "RemoveChild S\\elsewhere !", "OpenChild S\\linked !", "RemoveChild S\\linked !", "OpenChild S\\state.db !",
      "TakeOver S\\state.db as SY !", "OpenChild S\\sub !", "List S\\sub !", "OpenChild S\\sub\\deep !",
      "TakeOver S\\sub\\deep as SY !", "TakeOver S\\sub as SY !", "SetRights S as SY !", "Release S !", "Reaches S"},
     true, {ReportKind::LinkRemoved, ReportKind::HardLinkRemoved, ReportKind::Reclaimed}, "has 2 names"},
    {"planted content held open by its maker: the engine stays unbound", kOurs, kUsers, kStart, PlantedAndHeld,
     {"Open K", "ReadRights K", "Open S", "ReadRights S", "EnablePrivileges", "Owner", "SetOwner S as SY !",
      "ReadRights S !", "List S !", "OpenChild S\\elsewhere !", "RemoveChild S\\elsewhere !", "OpenChild S\\linked !", "RemoveChild S\\linked !", "OpenChild S\\state.db !",
      "Release S !"},
     false, {ReportKind::LinkRemoved, ReportKind::HardLinkRemoved, ReportKind::Failed}, "could not open D:\\Data\\Kestrand\\Sorvane\\state.db",
     DataFolderFailure::NotMadeOurs},
    {"ProgramData's rights at a first install: the data folder moved aside, a fresh one made", kUsers, kUsers,
     kFirst, Nothing,
     {"Open K", "ReadRights K", "EnablePrivileges", "Owner", "SetOwner K as SY !", "ReadRights K !", "Open S",
      "ReadRights S", std::string("MoveAside S to ") + kAside, "CreateFolder S as SY", "EnablePrivileges", "List K !",
      std::string("OpenChild K\\") + kAside + " !", std::string("List K\\") + kAside + " !",
      std::string("TakeOver K\\") + kAside + " as SY !", "SetRights K as SY !", "Release K !", "Reaches S"},
     true, {ReportKind::MovedAside, ReportKind::Reclaimed}, kAside},
    {"a first install over a folder held open without delete sharing: refused, the folder left as it was", kOurs,
     kUsers, kFirst, HeldOpen,
     {"Open K", "ReadRights K", "Open S", "ReadRights S", std::string("MoveAside S to ") + kAside}, false,
     {ReportKind::Failed}, "is left as it was", DataFolderFailure::ForeignEntryNotMovedAside},
    {"a first install over a user's maker folder and a held data folder: the maker's owner is put back", kUsers,
     kUsers, kFirst, HeldOpen,
     {"Open K", "ReadRights K", "EnablePrivileges", "Owner", "SetOwner K as SY !", "ReadRights K !", "Open S",
      "ReadRights S", std::string("MoveAside S to ") + kAside, "EnablePrivileges", "RestoreOwner K !"},
     false, {ReportKind::Failed}, "is left as it was", DataFolderFailure::ForeignEntryNotMovedAside},
    {"a first install over a file held open in the data folder's place: refused", kUsers, kFile, kFirst, HeldOpen,
     {"Open K", "ReadRights K", "EnablePrivileges", "Owner", "SetOwner K as SY !", "ReadRights K !", "Open S",
      std::string("MoveAside S to ") + kAside, "EnablePrivileges", "RestoreOwner K !"},
     false, {ReportKind::Failed}, "a file that stood in the folder's place", DataFolderFailure::ForeignEntryNotMovedAside},
    {"a first install over our own folder keeps it", kOurs, kOurs, kFirst, Nothing,
     {"Open K", "ReadRights K", "Open S", "ReadRights S", "Reaches S"}, true, {}, nullptr},
    {"Kestrand is a link: removed, never followed", kLink, kOurs, kStart, Nothing,
     {"Open K", "RemoveLink K", "Owner", "CreateFolder K as SY", "Open S", "CreateFolder S as SY", "Reaches S"}, true,
     {ReportKind::LinkRemoved}, R"(D:\Data\Kestrand without following it)"},
    {"Sorvane is a link", kOurs, kLink, kStart, Nothing,
     {"Open K", "ReadRights K", "Open S", "RemoveLink S", "Owner", "CreateFolder S as SY", "Reaches S"}, true,
     {ReportKind::LinkRemoved}, nullptr},
    {"Sorvane is a file: moved aside even at a start", kOurs, kFile, kStart, Nothing,
     {"Open K", "ReadRights K", "Open S", std::string("MoveAside S to ") + kAside, "Owner", "CreateFolder S as SY",
      "Reaches S"},
     true, {ReportKind::MovedAside}, "a file"},
    {"the DACL shuts SYSTEM out: taken back with the privileges", kOurs, kShutOut, kStart, Nothing,
     {"Open K", "ReadRights K", "Open S", "ReadRights S", "EnablePrivileges", "Owner", "SetOwner S as SY !",
      "ReadRights S !", "List S !", "SetRights S as SY !", "Release S !", "Reaches S"},
     true, {ReportKind::Reclaimed}, "no readable descriptor"},
    {"no privileges: a folder that still grants SYSTEM its rights is taken back", kOurs, kUsers, kStart,
     NoPrivileges,
     {"Open K", "ReadRights K", "Open S", "ReadRights S", "EnablePrivileges failed", "Owner", "SetOwner S as SY",
      "ReadRights S", "List S", "SetRights S as SY", "Release S", "Reaches S"},
     true, {ReportKind::Reclaimed}, "could not be enabled"},
    {"an administrator without privileges takes it back as Administrators", kOurs, kUsers, kStart,
     AdministratorWithoutPrivileges,
     {"Open K", "ReadRights K", "Open S", "ReadRights S", "EnablePrivileges failed", "Owner", "SetOwner S as BA",
      "ReadRights S", "List S", "SetRights S as BA", "Release S", "Reaches S"},
     true, {ReportKind::Reclaimed}, "could not be enabled"},
    {"no privileges and SYSTEM shut out: the engine stays unbound", kOurs, kShutOut, kStart, NoPrivileges,
     {"Open K", "ReadRights K", "Open S", "ReadRights S", "EnablePrivileges failed", "Owner", "SetOwner S as SY"},
     false, {ReportKind::Failed}, "could not be enabled"},
    {"the owner cannot be set: the engine stays unbound", kOurs, kUsers, kStart, OwnerRefused,
     {"Open K", "ReadRights K", "Open S", "ReadRights S", "EnablePrivileges", "Owner", "SetOwner S as SY !"}, false,
     {ReportKind::Failed}, "access denied"},
    {"what is inside cannot be listed: the engine stays unbound", kOurs, kUsers, kStart, ContentsUnlisted,
     {"Open K", "ReadRights K", "Open S", "ReadRights S", "EnablePrivileges", "Owner", "SetOwner S as SY !",
      "ReadRights S !", "List S !", "Release S !"},
     false, {ReportKind::Failed}, "could not list"},
    {"a link that cannot be removed: the engine stays unbound", kLink, kOurs, kStart, LinkCannotGo,
     {"Open K", "RemoveLink K"}, false, {ReportKind::Failed}, nullptr},
    {"no access lists: said once, nothing judged or reclaimed", kUsers, kUsers, kStart, NoAccessLists,
     {"Open K", "ReadRights K", "EnablePrivileges", "Owner", "SetOwner K as SY !", "ReadRights K !", "Open S",
      "Reaches S"},
     true, {ReportKind::NoAccessLists}, "links are still refused"},
    {"no access lists at a first install: the data is kept", kUsers, kUsers, kFirst, NoAccessLists,
     {"Open K", "ReadRights K", "EnablePrivileges", "Owner", "SetOwner K as SY !", "ReadRights K !", "Open S",
      "Reaches S"},
     true, {ReportKind::NoAccessLists}, nullptr},
    {"no access lists: links are still removed", kLink, kLink, kStart, NoAccessLists,
     {"Open K", "RemoveLink K", "Owner", "CreateFolder K as SY", "Open S", "CreateFolder S as SY", "Reaches S"}, true,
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
    // Runs after both folders are in place, so an adjustment can add entries inside them.
    c.adjust(fs);

    const DataFolderOutcome outcome = SecureDataFolder(fs, SORVANE_WIDE(R"(D:\Data)"), SORVANE_WIDE("Kestrand"),
                                                       SORVANE_WIDE("Sorvane"), c.mode, SORVANE_WIDE("20261229-170000"));

    EXPECT_EQ(fs.calls, c.calls);
    // An empty engineFolder is how the outcome says that the engine stays unbound.
    EXPECT_EQ(ToUtf8(outcome.engineFolder), c.engineBound ? kData : "");
    std::vector<ReportKind> kinds;
    std::string texts;
    for (const DataFolderReport& report : outcome.reports) {
      kinds.push_back(report.kind);
      texts += report.text + "\n";
    }
    EXPECT_EQ(kinds, c.reports) << texts;
    // Searched in the texts of all reports together, so the row does not say which report carries
    // it.
    if (c.reportText != nullptr) {
      EXPECT_NE(texts.find(c.reportText), std::string::npos) << texts;
    }
    // The failure says why in the words of the failed report, for an install's log.
    EXPECT_EQ(outcome.failure == DataFolderFailure::None, c.engineBound);
    // The failed report has to be the last one: nothing may be reported after the step that
    // stopped the run.
    if (!c.engineBound) {
      EXPECT_EQ(outcome.failureText, outcome.reports.back().text);
    }
    if (c.failure) {
      EXPECT_EQ(outcome.failure, *c.failure);
    }
    // Checked for every row, though only entries that are links or have several names can set it
    // off. In the planted rows it holds because those names are removed and never passed to
    // TakeOver.
    EXPECT_FALSE(fs.somethingElsewhereResecured) << "a file or folder elsewhere was re-owned or re-secured";
    // In the row with a user's maker folder the owner of K was really changed and put back, so
    // this also proves that RestoreOwner was given the first reading.
    if (outcome.failure == DataFolderFailure::ForeignEntryNotMovedAside && c.mode == kFirst) {
      // An install that stops changes nothing of what it found.
      EXPECT_EQ(fs.entries[kMaker], c.maker);
      EXPECT_EQ(fs.entries[kData], c.data);
    }
    if (c.engineBound) {
      // Whatever happened, the folder the engine is given is a real folder; where access lists
      // are kept, nothing in what was reclaimed keeps another owner or entries of its own.
      EXPECT_EQ(fs.entries[kData].kind, EntryKind::Folder);
      // Decides how far the reclaiming reached. If K was a foreign folder, everything below it
      // counts, a folder moved aside included. If K was already ours, only S does: a user's file
      // moved aside at a start stays theirs beside S, and must not be judged here.
      const bool makerReclaimed = c.maker.kind == EntryKind::Folder && c.maker.rights != RightsVerdict::Ours;
      const std::string below = std::string(makerReclaimed ? kMaker : kData);
      for (const auto& [path, entry] : fs.entries) {
        if (!fs.keepsAccessLists || entry.kind == EntryKind::Missing) continue;
        if (path != below && path.rfind(below + "\\", 0) != 0) continue;
        SCOPED_TRACE(path);
        EXPECT_TRUE(entry.ownerOurs);
        // The two folders are left out because they carry the rights given by SetRights, which
        // does not clear this flag; what lies inside them went through TakeOver, which does.
        if (path != kMaker && path != kData) {
          EXPECT_FALSE(entry.explicitEntries);
        }
      }
    }
  }
}

}  // namespace
