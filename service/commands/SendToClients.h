#pragma once

// Where the service's outgoing texts go. The service object makes it; it hands each text to
// the pipe server, which sends it to every connected client. Called from the connection thread
// (replies, the error reply) and from the engine's threads (events), often at once.

#include <functional>
#include <string>

namespace Sorvane::ServiceHost {

using SendToClients = std::function<void(std::string)>;

}  // namespace Sorvane::ServiceHost
