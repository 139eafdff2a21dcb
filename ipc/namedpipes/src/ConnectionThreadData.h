#pragma once

// What the connection thread keeps on its own stack while it runs (the host's callbacks, the
// instance that listens and its connect), lent to the members of its loop that accept clients,
// drop them and shut down.

#include "NamedPipeServer.h"

#include <windows.h>

#include <memory>

namespace Sorvane::Windows::IPC::NamedPipes::v0_1 {

struct Server::ConnectionThreadData {
  Options options;
  Callbacks callbacks;
  std::unique_ptr<OVERLAPPED> connectOverlapped;
  // Empty while no instance listens: the next one could not be created.
  Win32::UniqueFileHandle listeningPipe;
  // The server's own event, borrowed for the connect records.
  HANDLE connectEvent = nullptr;
  // Where the connect on listeningPipe stands until its client is registered: pending in the
  // system, or already signalled by us because the client came first.
  enum class Connect { None, Pending, SignalledHere };
  Connect connect = Connect::None;
  // Whether the Warning of reaching maxClients has been logged: once, since a client can come
  // and go at the bound as often as it likes.
  bool clientBoundLogged = false;
};

}  // namespace Sorvane::Windows::IPC::NamedPipes::v0_1
