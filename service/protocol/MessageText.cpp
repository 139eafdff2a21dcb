#include "service/protocol/MessageText.h"

#include <string>

namespace Velmora {
namespace {

// The parser itself keeps its nesting on the heap; the callback stops it at the first
// container past the limit, so a text of nothing but '[' never costs more than the limit.
bool RefuseDeepNesting(int depth, Json::parse_event_t event, Json& /*parsed*/) {
  const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
  // `depth` counts the containers already open around the one starting here.
  if (opens && depth >= kMaxMessageDepth) {
    throw Json::parse_error::create(
        101, 0, "syntax error while parsing value - nesting deeper than " + std::to_string(kMaxMessageDepth) + " levels",
        nullptr);
  }
  return true;
}

}  // namespace

Json ParseMessageText(std::string_view text) {
  return Json::parse(text, RefuseDeepNesting, true, false);
}

Json TryParseMessageText(std::string_view text) {
  try {
    return Json::parse(text, RefuseDeepNesting, false, false);
  } catch (const Json::parse_error&) {
    return Json(Json::value_t::discarded);
  }
}

}  // namespace Velmora
