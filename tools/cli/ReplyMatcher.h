#pragma once

// The service sends every message to every client, so a client sees the traffic of every
// other client too. This picks out what belongs to the request it made.

#include "tools/cli/CliRequest.h"

#include <nlohmann/json.hpp>

namespace Sorvane::Cli {

enum class Verdict {
  Foreign,        // someone else's traffic, or nothing this request is waiting for
  Progress,       // scan progress that feeds the bar
  ProgramStatus,  // the status event that comes before the acknowledgement we wait for
  Answer,         // the message that ends the wait
  ServiceError,   // the service's error message
};

// `message` is a parsed incoming message; anything that is not an envelope is foreign.
Verdict Classify(const Expectation& expectation, const nlohmann::json& message);

}  // namespace Sorvane::Cli
