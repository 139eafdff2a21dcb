#pragma once

// Holds the pipe server for the outgoing-message sink. The sink is called from the
// engine's own threads at any time, also before the server exists and while the service
// object is being torn down, so every read of the server happens under a shared lock and a
// text that finds no server is dropped.

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

namespace Sorvane::ServiceHost {

template <typename Server>
class ServerSlot {
 public:
  // MinGW's thread library sets up a statically initialised read-write lock on its first use,
  // and of two threads whose first use coincides one is told the lock is invalid; the standard
  // library then goes on as if it held the lock. Taking it once here, before another thread
  // can see the slot, leaves no first use for the engine's threads to race on.
  ServerSlot() { std::unique_lock lock(mutex); }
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
  mutable std::shared_mutex mutex;
  std::unique_ptr<Server> server;
};

}  // namespace Sorvane::ServiceHost
