#pragma once

// Which server's connection thread the calling thread is. Everything that touches the client
// table, a pipe instance or a read or write record checks it at its entry, so that a call from
// the wrong thread fails at once instead of racing the one thread that owns them.

#include "common/RuleCheck.h"

namespace Sorvane::Windows::IPC::NamedPipes::v0_1 {

// Set by the connection thread for its whole life; null on every other thread. A server's own
// members ask the server instead (OnOwnConnectionThread): they check at every entry, dozens of
// times a message, and this toolchain reaches a thread_local through a library call each time.
inline thread_local const void* t_connectionThreadOf = nullptr;

// Set while the connection thread sits in its main wait, and only then: the server that serves
// a read as soon as its completion has parked it, there inside the wait, so that the replies'
// write is issued in the same wait and its completion runs in it too. Everywhere else (the
// short waits that let completions in during a long run, the drain at shutdown) a parked read
// waits for the thread's next turn.
struct ServingInWait {
  void (*serve)(void* server, void* threadData) = nullptr;
  void* server = nullptr;
  void* threadData = nullptr;
};
inline thread_local ServingInWait t_servingInWait;

}  // namespace Sorvane::Windows::IPC::NamedPipes::v0_1

// Inside a member of the server that owns the thread.
#define ON_CONNECTION_THREAD() \
  SORVANE_RULE(OnOwnConnectionThread(), "runs on the pipe server's own connection thread")
#define OFF_CONNECTION_THREAD() \
  SORVANE_RULE(!OnOwnConnectionThread(), "never runs on the pipe server's own connection thread")
// Where no server is at hand: the operations of whichever connection thread issues them.
#define ON_SOME_CONNECTION_THREAD() \
  SORVANE_RULE(t_connectionThreadOf != nullptr, "runs on a pipe server's connection thread")
