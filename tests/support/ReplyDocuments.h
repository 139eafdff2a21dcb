#pragma once

// The replies that the service writes straight into text, built instead as documents and
// serialised by the JSON library: what the tests hold the service's bytes to.

#include "service/protocol/Message.h"
#include "service/commands/ProgramDeactivator.h"

namespace Sorvane::Testing {

// The full program information as one document, read from the engine with the same calls and
// log lines as the service's own reply.
Velmora::Json BuildFullProgramInformation(ProgramDeactivator& deactivator);

}  // namespace Sorvane::Testing

namespace Velmora {

// A program-status event as a document: its members and the full program information.
struct ProgramStatusDocument : ProgramStatusMessage {
  Json fullProgramInfo;
};
void to_json(Json& json, const ProgramStatusDocument& status);

}  // namespace Velmora
