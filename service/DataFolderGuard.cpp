#include "service/DataFolderGuard.h"

#include "common/TextConversion.h"
#include "platform/PathRules.h"

#include <utility>

namespace Sorvane::ServiceHost {
namespace {

using Platform::JoinPathWith;
using Platform::PathStyle;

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
      // The maker's own rights first, so that nobody can add or rename anything beside the
      // data folder from here on; what lies inside is taken once the data folder has been
      // judged as it was found.
      if (makerForeign && !Reclaim(makerPath, makerFound, Contents::Later)) return Finish();
    }

    bool dataCreated = false;
    if (!MakeReal(dataPath, dataName, dataCreated)) return Finish();
    if (!dataCreated && accessListsKept) {
      const FoundRights dataFound = fileSystem.ReadRights(dataPath);
      if (dataFound.verdict != RightsVerdict::Ours) {
        if (mode == DataFolderMode::FirstInstall) {
          if (!MoveAside(dataPath, dataName, "the data folder, " + dataFound.description + ",") ||
              !Create(dataPath)) {
            return Finish();
          }
        } else if (!Reclaim(dataPath, dataFound, Contents::Now)) {
          return Finish();
        }
      }
    }

    if (makerForeign && accessListsKept) {
      const std::unique_ptr<ReclaimPrivileges> privileges = fileSystem.EnableReclaimPrivileges();
      if (!TakeContents(makerPath)) return Finish();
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
  enum class Contents { Now, Later };

  static std::string Utf8(const WideString& text) { return ToUtf8(text); }

  DataFolderOutcome Finish() { return std::move(outcome); }

  void Report(ReportKind kind, std::string text) { outcome.reports.push_back({kind, std::move(text)}); }

  bool Fail(std::string text) {
    Report(ReportKind::Failed, std::move(text));
    return false;
  }

  bool FailCall(const std::string& what) { return Fail(what + ": " + fileSystem.LastError()); }

  bool Create(const WideString& path) {
    return fileSystem.CreateFolder(path) || FailCall("could not create " + Utf8(path));
  }

  bool MoveAside(const WideString& path, const WideString& name, const std::string& what) {
    const WideString newName = name + SORVANE_WIDE(".untrusted-") + timeStamp;
    if (!fileSystem.MoveAside(path, newName)) return FailCall("could not move " + Utf8(path) + " aside");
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

  bool TakeContents(const WideString& path) {
    // Ownership of what is inside first: the rights are set once more afterwards, so that
    // what is inside, now ours, takes the inheritable entries.
    return (fileSystem.TakeOwnershipBelow(path) || FailCall("could not take over what is inside " + Utf8(path))) &&
           (fileSystem.SetRights(path) || FailCall("could not reset the rights of " + Utf8(path)));
  }

  bool Reclaim(const WideString& path, const FoundRights& found, Contents contents) {
    const std::unique_ptr<ReclaimPrivileges> privileges = fileSystem.EnableReclaimPrivileges();
    // Without them a folder whose DACL still grants SYSTEM its rights is taken back all the
    // same; one that shuts SYSTEM out fails below, and says why.
    const std::string withoutPrivileges =
        privileges ? "" : " (the privileges to take ownership and restore rights could not be enabled)";
    if (!fileSystem.SetRights(path)) {
      return FailCall("could not reclaim " + Utf8(path) + ", found " + found.description + withoutPrivileges);
    }
    if (fileSystem.ReadRights(path).verdict != RightsVerdict::Ours) {
      // Set, yet read back otherwise: this file system keeps no access lists, so no owner or
      // rights found on it mean anything. Said once; links are still refused.
      accessListsKept = false;
      Report(ReportKind::NoAccessLists, "the file system of " + Utf8(path) +
                                            " keeps no access lists: owner and rights are not judged there, and "
                                            "links are still refused");
      return true;
    }
    if (contents == Contents::Later) return true;
    if (!TakeContents(path)) return false;
    Report(ReportKind::Reclaimed, "reclaimed " + Utf8(path) + ", found " + found.description +
                                      ": owner and rights reset, and everything inside taken over" +
                                      withoutPrivileges);
    return true;
  }

  DataFolderFileSystem& fileSystem;
  const DataFolderMode mode;
  const WideString timeStamp;
  DataFolderOutcome outcome;
  // Until a descriptor that was set reads back otherwise.
  bool accessListsKept = true;
};

}  // namespace

DataFolderOutcome SecureDataFolder(DataFolderFileSystem& fileSystem, const WideString& programData,
                                   const WideString& makerFolder, const WideString& dataFolder,
                                   DataFolderMode mode, const WideString& timeStamp) {
  const WideString makerPath = JoinPathWith(PathStyle::Windows, programData, makerFolder);
  const WideString dataPath = JoinPathWith(PathStyle::Windows, makerPath, dataFolder);
  return Walk(fileSystem, mode, timeStamp).Run(makerPath, dataPath, makerFolder, dataFolder);
}

}  // namespace Sorvane::ServiceHost
