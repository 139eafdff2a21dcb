#pragma once

// What the engine still owes the service: state changes and scans that it took at once and
// will report on later, from its own threads. A client can pipeline such commands far faster
// than the engine works them off, and every one of them costs memory in the engine and a
// program-status message for every client once it is done; so only so many may be owed at a
// time, and a command past that is refused before it reaches the engine.
//
// Any thread: commands claim on the client-message thread while the engine's events settle
// on its own.

#include "common/WideText.h"

#include <cstddef>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace Sorvane::ServiceHost {

class EngineBacklog {
 public:
  // Enough for a client that puts every program of a large machine to sleep at once; far
  // below what makes the engine's queue or the clients' backlogs a matter of memory.
  static constexpr std::size_t kLimit = 256;

  explicit EngineBacklog(std::size_t placeLimit = kLimit) : limit(placeLimit) {}

  // A place for one change of `programId`, or false when the engine owes `limit` already.
  bool ClaimChange(const WideString& programId);
  bool ClaimScan();
  // Gives back a claim whose engine call failed: the engine owes nothing for it.
  void WithdrawChange(const WideString& programId);
  void WithdrawScan();

  // The engine reported a change of `programId`; a change it made of its own accord, or one
  // reported twice, finds nothing owed and settles nothing.
  void ChangeReported(const WideString& programId);
  // The engine reported a scan done.
  void ScanReported();
  // Every scan asked for so far was stopped: none of them reports any more.
  void ScansStopped();
  // Forgets the changes owed for programs the engine does not know: it reports nothing for
  // them, so they would hold their places for ever.
  void ForgetAllBut(const std::vector<WideString>& knownPrograms);

  std::size_t Owed() const;

 private:
  const std::size_t limit;
  mutable std::mutex mutex;
  std::unordered_map<WideString, std::size_t> changes;
  std::size_t owedChanges = 0;
  std::size_t owedScans = 0;
};

}  // namespace Sorvane::ServiceHost
