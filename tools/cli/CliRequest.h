#pragma once

// What sorvane-cli sends for an invocation, and which answer it then waits for.

#include "service/protocol/ProtocolTables.h"
#include "tools/cli/CliOptions.h"

#include <optional>
#include <string>

namespace Sorvane::Cli {

// The message that ends the wait for an answer.
struct Expectation {
  enum class Kind {
    None,             // nothing comes back (settings, an unknown message kind)
    Reply,            // a message of kind `messageType`
    Acknowledgement,  // an acknowledgement that names `command`
    SessionAcknowledgement,  // the acknowledgement of a session change
    Error,            // the service will reject the message
  };
  Kind kind = Kind::None;
  std::optional<Velmora::MessageType> messageType;  // none for Kind::None
  std::optional<Velmora::CommandType> command;      // Kind::Acknowledgement only
  bool followsProgress = false;       // a scan: progress messages feed the bar
  bool followsProgramStatus = false;  // sleep, wake, ignore: the status event precedes the answer
};

struct Request {
  std::string text;  // the JSON message, without its terminating zero byte; empty for watch
  Expectation expectation;
};

Request BuildRequest(const Invocation& invocation);

// The answer a service gives to a message, read by the service's own rules: a message the
// service cannot read is answered with its error message.
Expectation ExpectationFor(const std::string& messageText);

}  // namespace Sorvane::Cli
