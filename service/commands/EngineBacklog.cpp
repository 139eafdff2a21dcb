#include "service/commands/EngineBacklog.h"

#include <unordered_set>

namespace Sorvane::ServiceHost {

bool EngineBacklog::ClaimChange(const WideString& programId) {
  const std::lock_guard<std::mutex> lock(mutex);
  if (owedChanges + owedScans >= limit) {
    return false;
  }
  ++changes[programId];
  ++owedChanges;
  return true;
}

bool EngineBacklog::ClaimScan() {
  const std::lock_guard<std::mutex> lock(mutex);
  if (owedChanges + owedScans >= limit) {
    return false;
  }
  ++owedScans;
  return true;
}

void EngineBacklog::WithdrawChange(const WideString& programId) { ChangeReported(programId); }

void EngineBacklog::WithdrawScan() { ScanReported(); }

void EngineBacklog::ChangeReported(const WideString& programId) {
  const std::lock_guard<std::mutex> lock(mutex);
  const auto found = changes.find(programId);
  if (found == changes.end()) {
    return;
  }
  --owedChanges;
  if (--found->second == 0) {
    changes.erase(found);
  }
}

void EngineBacklog::ScanReported() {
  const std::lock_guard<std::mutex> lock(mutex);
  if (owedScans > 0) {
    --owedScans;
  }
}

void EngineBacklog::ScansStopped() {
  const std::lock_guard<std::mutex> lock(mutex);
  owedScans = 0;
}

void EngineBacklog::ForgetAllBut(const std::vector<WideString>& knownPrograms) {
  const std::unordered_set<WideString> known(knownPrograms.begin(), knownPrograms.end());
  const std::lock_guard<std::mutex> lock(mutex);
  for (auto it = changes.begin(); it != changes.end();) {
    if (known.count(it->first) == 0) {
      owedChanges -= it->second;
      it = changes.erase(it);
    } else {
      ++it;
    }
  }
}

std::size_t EngineBacklog::Owed() const {
  const std::lock_guard<std::mutex> lock(mutex);
  return owedChanges + owedScans;
}

}  // namespace Sorvane::ServiceHost
