#include "service/datafolder/DataFolderGuard.h"

#include "common/TextConversion.h"
#include "platform/PathRules.h"

#include <algorithm>
#include <utility>

namespace Sorvane::ServiceHost {
namespace {

using Platform::JoinPathWith;
using Platform::PathStyle;

// Deep enough for any tree the engine makes; a deeper one was made to exhaust the stack.
constexpr int kMaxDepth = 64;

std::string Utf8(const WideString& text) { return ToUtf8(text); }

class Below {
 public:
  Below(DataFolderFileSystem& calls, FolderOwner newOwner, std::vector<DataFolderReport>& into)
      : fileSystem(calls), owner(newOwner), reports(into) {}

  bool Take(const WideString& folder, const std::vector<WideString>& keep, int depth) {
    if (depth > kMaxDepth) return Fail("could not take over what is inside " + Utf8(folder) + ": it is nested deeper than " +
                                       std::to_string(kMaxDepth) + " folders");
    const std::optional<std::vector<WideString>> names = fileSystem.ListChildren(folder);
    if (!names) return FailCall("could not list what is inside " + Utf8(folder));
    for (const WideString& name : *names) {
      if (std::find(keep.begin(), keep.end(), name) != keep.end()) continue;
      const WideString child = JoinPathWith(PathStyle::Windows, folder, name);
      const ChildEntry entry = fileSystem.OpenChild(folder, name);
      switch (entry.kind) {
        case EntryKind::Missing:
          // Gone between the listing and the opening: nothing left to take over.
          continue;
        case EntryKind::Unopenable:
          return FailCall("could not open " + Utf8(child));
        case EntryKind::Folder:
          // What is inside first: the folder's own change then passes down over nothing that
          // has not been looked at.
          if (!Take(child, {}, depth + 1)) return false;
          break;
        case EntryKind::Link:
          // Nothing the engine makes: a descriptor set on it could be passed on by the file
          // system to whatever it points to.
          if (!fileSystem.RemoveChild(child)) return FailCall("could not remove the link " + Utf8(child));
          reports.push_back({ReportKind::LinkRemoved, "removed the link " + Utf8(child) + " without following it"});
          continue;
        case EntryKind::NotAFolder:
          if (entry.links > 1) {
            // Its descriptor is the file's, shared by every other name it has: changing it here
            // would re-own and re-secure a file elsewhere on the volume. The name goes instead.
            if (!fileSystem.RemoveChild(child)) return FailCall("could not remove the hard link " + Utf8(child));
            reports.push_back({ReportKind::HardLinkRemoved,
                               "removed the hard link " + Utf8(child) + " without changing its rights: its file has " +
                                   std::to_string(entry.links) +
                                   " names and one descriptor for all of them, and stays where the others are"});
            continue;
          }
          break;
      }
      if (!fileSystem.TakeOver(child, owner)) return FailCall("could not take over " + Utf8(child));
    }
    return true;
  }

 private:
  bool Fail(std::string text) {
    reports.push_back({ReportKind::Failed, std::move(text)});
    return false;
  }
  bool FailCall(const std::string& what) { return Fail(what + ": " + fileSystem.LastError()); }

  DataFolderFileSystem& fileSystem;
  const FolderOwner owner;
  std::vector<DataFolderReport>& reports;
};

class Walk {
 public:
  Walk(DataFolderFileSystem& calls, DataFolderMode walkMode, WideString stamp)
      : fileSystem(calls), mode(walkMode), timeStamp(std::move(stamp)) {}

  DataFolderOutcome Run(const WideString& makerPath, const WideString& dataPath, const WideString& makerName,
                        const WideString& dataName) {
    bool makerCreated = false;
    if (!MakeReal(makerPath, makerName, makerCreated)) return Finish();
    FoundRights makerFound;
    bool makerForeign = false;
    if (!makerCreated) {
      makerFound = fileSystem.ReadRights(makerPath);
      makerForeign = makerFound.verdict != RightsVerdict::Ours;
      // The maker's owner first, so that its previous owner can no longer rewrite its rights;
      // its DACL, which passes down to what lies inside, waits until the data folder has been
      // judged as it was found.
      if (makerForeign) {
        const std::unique_ptr<ReclaimPrivileges> privileges = fileSystem.EnableReclaimPrivileges();
        if (!TakeOwner(makerPath, makerFound, privileges != nullptr)) return Finish();
      }
    }

    bool dataCreated = false;
    if (!MakeReal(dataPath, dataName, dataCreated)) return PutMakerBack(makerPath, makerForeign, makerFound);
    if (!dataCreated && accessListsKept) {
      const FoundRights dataFound = fileSystem.ReadRights(dataPath);
      if (dataFound.verdict != RightsVerdict::Ours) {
        if (mode == DataFolderMode::FirstInstall) {
          if (!MoveAside(dataPath, dataName, "the data folder, " + dataFound.description + ",")) {
            return PutMakerBack(makerPath, makerForeign, makerFound);
          }
          if (!Create(dataPath)) return Finish();
        } else if (!Reclaim(dataPath, dataFound, {})) {
          return Finish();
        }
      }
    }

    if (makerForeign && accessListsKept) {
      const std::unique_ptr<ReclaimPrivileges> privileges = fileSystem.EnableReclaimPrivileges();
      // The data folder is ours by now and keeps its own protected rights.
      if (!TakeContents(makerPath, {dataName})) return Finish();
      Report(ReportKind::Reclaimed, "reclaimed " + Utf8(makerPath) + ", found " + makerFound.description +
                                        ": owner and rights reset, and everything inside taken over");
    }
    // The engine opens the path and follows whatever lies on it: it must reach the folder
    // checked here, not one that took its place meanwhile.
    if (!fileSystem.ReachesHeldFolder(dataPath)) {
      Fail(Utf8(dataPath) + " does not lead to the folder that was checked");
      return Finish();
    }
    outcome.engineFolder = dataPath;
    return Finish();
  }

 private:
  DataFolderOutcome Finish() { return std::move(outcome); }

  // An install that cannot move a stranger's entry aside stops without changing anything: the
  // maker's folder, whose owner was taken to judge the data folder, gets its owner back.
  DataFolderOutcome PutMakerBack(const WideString& makerPath, bool makerForeign, const FoundRights& makerFound) {
    if (mode != DataFolderMode::FirstInstall || !makerForeign ||
        outcome.failure != DataFolderFailure::ForeignEntryNotMovedAside) {
      return Finish();
    }
    const std::unique_ptr<ReclaimPrivileges> privileges = fileSystem.EnableReclaimPrivileges();
    if (!fileSystem.RestoreOwner(makerPath, makerFound)) {
      outcome.failureText += "; the owner of " + Utf8(makerPath) + " could not be put back (" + fileSystem.LastError() + ")";
      outcome.reports.back().text = outcome.failureText;
    }
    return Finish();
  }

  void Report(ReportKind kind, std::string text) { outcome.reports.push_back({kind, std::move(text)}); }

  bool Fail(std::string text, DataFolderFailure failure = DataFolderFailure::NotMadeOurs) {
    outcome.failure = failure;
    outcome.failureText = text;
    Report(ReportKind::Failed, std::move(text));
    return false;
  }

  bool FailCall(const std::string& what) { return Fail(what + ": " + fileSystem.LastError()); }

  // Asked once, when an owner is first to be set.
  std::optional<FolderOwner> Owner() {
    if (!ownerAsked) {
      owner = fileSystem.OwnerWeMaySet();
      ownerAsked = true;
    }
    if (!owner) {
      Fail("this process may give a folder neither SYSTEM nor the Administrators group as its owner: run it as "
           "LocalSystem or from an elevated administrator's prompt");
    }
    return owner;
  }

  bool Create(const WideString& path) {
    const std::optional<FolderOwner> newOwner = Owner();
    return newOwner && (fileSystem.CreateFolder(path, *newOwner) || FailCall("could not create " + Utf8(path)));
  }

  bool MoveAside(const WideString& path, const WideString& name, const std::string& what) {
    const WideString newName = name + SORVANE_WIDE(".untrusted-") + timeStamp;
    if (!fileSystem.MoveAside(path, newName)) {
      // Whoever holds it open without delete sharing keeps it in place; making it ours instead
      // would hand its maker a folder that the service trusts.
      return Fail("could not move " + what + " aside from " + Utf8(path) + " (" + fileSystem.LastError() +
                      "): it was made by someone else and is left as it was; close whatever holds it open, or move "
                      "it away, and try again",
                  DataFolderFailure::ForeignEntryNotMovedAside);
    }
    Report(ReportKind::MovedAside, "moved " + what + " aside from " + Utf8(path) + " to " + Utf8(newName) +
                                       " beside it, and made a new folder in its place");
    return true;
  }

  // Leaves a real folder held open at `path`; `created` tells whether it was made just now,
  // with our rights from the start.
  bool MakeReal(const WideString& path, const WideString& name, bool& created) {
    switch (fileSystem.Open(path)) {
      case EntryKind::Folder:
        return true;
      case EntryKind::Unopenable:
        return FailCall("could not open " + Utf8(path));
      case EntryKind::Link:
        if (!fileSystem.RemoveLink(path)) return FailCall("could not remove the link at " + Utf8(path));
        Report(ReportKind::LinkRemoved,
               "removed the link at " + Utf8(path) + " without following it, and made a real folder in its place");
        break;
      case EntryKind::NotAFolder:
        // A file is nothing the engine ever keeps there; left in place, it would keep the
        // engine from starting for as long as whoever put it there wished.
        if (!MoveAside(path, name, "a file that stood in the folder's place,")) return false;
        break;
      case EntryKind::Missing:
        break;
    }
    created = true;
    return Create(path);
  }

  // The owner alone, which changes nothing below the folder; false when it cannot be set.
  // Where an owner that was set reads back otherwise, the file system keeps no access lists
  // and nothing on it is judged from then on.
  bool TakeOwner(const WideString& path, const FoundRights& found, bool privileges) {
    // Without the privileges a folder whose DACL still grants SYSTEM its rights is taken back
    // all the same; one that shuts SYSTEM out fails here, and says why.
    withoutPrivileges = privileges ? "" : " (the privileges to take ownership and restore rights could not be enabled)";
    const std::optional<FolderOwner> newOwner = Owner();
    if (!newOwner) return false;
    if (!fileSystem.SetOwner(path, *newOwner)) {
      return FailCall("could not reclaim " + Utf8(path) + ", found " + found.description + withoutPrivileges);
    }
    if (!fileSystem.ReadRights(path).ownerOurs) {
      accessListsKept = false;
      Report(ReportKind::NoAccessLists, "the file system of " + Utf8(path) +
                                            " keeps no access lists: owner and rights are not judged there, and "
                                            "links are still refused");
    }
    return true;
  }

  // Everything below first, then the folder's own protected rights, which pass down to it.
  bool TakeContents(const WideString& path, const std::vector<WideString>& keep) {
    const bool taken = TakeOverBelow(fileSystem, path, *owner, keep, outcome.reports) &&
                       (fileSystem.SetRights(path, *owner) || FailCall("could not reset the rights of " + Utf8(path)));
    fileSystem.ReleaseChildren(path);
    if (!taken && outcome.failure == DataFolderFailure::None) {
      outcome.failure = DataFolderFailure::NotMadeOurs;
      outcome.failureText = outcome.reports.back().text;
    }
    return taken;
  }

  bool Reclaim(const WideString& path, const FoundRights& found, const std::vector<WideString>& keep) {
    const std::unique_ptr<ReclaimPrivileges> privileges = fileSystem.EnableReclaimPrivileges();
    if (!TakeOwner(path, found, privileges != nullptr)) return false;
    if (!accessListsKept) return true;
    if (!TakeContents(path, keep)) return false;
    Report(ReportKind::Reclaimed, "reclaimed " + Utf8(path) + ", found " + found.description +
                                      ": owner and rights reset, and everything inside taken over" +
                                      withoutPrivileges);
    return true;
  }

  DataFolderFileSystem& fileSystem;
  const DataFolderMode mode;
  const WideString timeStamp;
  DataFolderOutcome outcome;
  // Until an owner that was set reads back otherwise.
  bool accessListsKept = true;
  bool ownerAsked = false;
  std::optional<FolderOwner> owner;
  std::string withoutPrivileges;
};

}  // namespace

bool TakeOverBelow(DataFolderFileSystem& fileSystem, const WideString& folder, FolderOwner owner,
                   const std::vector<WideString>& keep, std::vector<DataFolderReport>& reports) {
  return Below(fileSystem, owner, reports).Take(folder, keep, 0);
}

DataFolderOutcome SecureDataFolder(DataFolderFileSystem& fileSystem, const WideString& programData,
                                   const WideString& makerFolder, const WideString& dataFolder,
                                   DataFolderMode mode, const WideString& timeStamp) {
  const WideString makerPath = JoinPathWith(PathStyle::Windows, programData, makerFolder);
  const WideString dataPath = JoinPathWith(PathStyle::Windows, makerPath, dataFolder);
  return Walk(fileSystem, mode, timeStamp).Run(makerPath, dataPath, makerFolder, dataFolder);
}

}  // namespace Sorvane::ServiceHost
