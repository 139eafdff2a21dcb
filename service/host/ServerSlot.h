#pragma once

// Holds the pipe server for the outgoing-message sink. The sink is called from the
// engine's own threads at any time, also before the server exists and while the service
// object is being torn down, so every read of the server happens under a shared lock and a
// text that finds no server is dropped.

#include "platform/SharedMutex.h"

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

namespace Sorvane::ServiceHost {

template <typename Server>
class ServerSlot {
 public:
  // Every text the service sends passes the shared lock, so it is the platform's cheapest.
  // (MinGW's own read-write lock was also set up at its first use, and two threads whose first
  // use coincided raced; the slim lock has no setup.)
  ServerSlot() = default;
  ServerSlot(const ServerSlot&) = delete;
  ServerSlot& operator=(const ServerSlot&) = delete;
  ~ServerSlot() { Reset(); }

  void Install(std::unique_ptr<Server> created) {
    std::unique_ptr<Server> previous;
    {
      std::unique_lock lock(mutex);
      previous = std::exchange(server, std::move(created));
    }
  }

  // Takes the server out and destroys it. The destruction runs outside the lock: it waits
  // for the server's own thread, which may itself be inside Broadcast.
  void Reset() {
    std::unique_ptr<Server> removed;
    {
      std::unique_lock lock(mutex);
      removed = std::move(server);
    }
  }

  // False when there was no server and the text was dropped.
  bool Broadcast(std::string text) {
    std::shared_lock lock(mutex);
    if (!server) {
      return false;
    }
    server->Broadcast(std::move(text));
    return true;
  }

  bool HasServer() const {
    std::shared_lock lock(mutex);
    return server != nullptr;
  }

 private:
  mutable Platform::SharedMutex mutex;
  std::unique_ptr<Server> server;
};

}  // namespace Sorvane::ServiceHost
