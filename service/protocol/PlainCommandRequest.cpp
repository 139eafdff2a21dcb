#include "service/protocol/PlainCommandRequest.h"

#include <cstdint>

namespace Velmora {
namespace {

// Reads forward through the text; every read answers false at the first byte outside the
// plain form, and the caller gives up on the whole text.
class PlainReader {
 public:
  explicit PlainReader(std::string_view text) : next(text.data()), end(text.data() + text.size()) {}

  bool AtEnd() {
    SkipSpace();
    return next == end;
  }

  bool Take(char expected) {
    SkipSpace();
    if (next == end || *next != expected) {
      return false;
    }
    ++next;
    return true;
  }

  // A string of printable ASCII without escapes: the characters JSON takes as they stand.
  // Scanned through locals: the text is chars, which may alias the reader's own members, so a
  // loop on `next` would load it again at every byte.
  bool String(std::string_view& value) {
    if (!Take('"')) {
      return false;
    }
    const char* const start = next;
    for (const char* at = start; at != end; ++at) {
      const auto c = static_cast<unsigned char>(*at);
      if (c == '"') {
        value = std::string_view(start, static_cast<std::size_t>(at - start));
        next = at + 1;
        return true;
      }
      if (c < 0x20 || c > 0x7E || c == '\\') {
        return false;
      }
    }
    return false;
  }

  // An integer as JSON writes one, of at most nine digits, so that it fits in 32 bits as it
  // stands; a fraction, an exponent or a longer number is left to the library's rules.
  bool Integer(std::int32_t& value) {
    SkipSpace();
    const char* at = next;
    const bool negative = at != end && *at == '-';
    if (negative) {
      ++at;
    }
    const char* const digits = at;
    std::int32_t magnitude = 0;
    while (at != end && *at >= '0' && *at <= '9') {
      if (at - digits == 9) {
        return false;
      }
      magnitude = magnitude * 10 + (*at - '0');
      ++at;
    }
    const std::ptrdiff_t count = at - digits;
    if (count == 0 || (count > 1 && *digits == '0')) {
      return false;  // no digits, or a leading zero, which JSON refuses
    }
    if (at != end && (*at == '.' || *at == 'e' || *at == 'E')) {
      return false;
    }
    next = at;
    value = negative ? -magnitude : magnitude;
    return true;
  }

  bool Bool(bool& value) {
    SkipSpace();
    if (Literal("true")) {
      value = true;
      return true;
    }
    if (Literal("false")) {
      value = false;
      return true;
    }
    return false;
  }

 private:
  bool Literal(std::string_view word) {
    if (static_cast<std::size_t>(end - next) < word.size() || std::string_view(next, word.size()) != word) {
      return false;
    }
    next += word.size();
    return true;
  }

  void SkipSpace() {
    const char* at = next;
    while (at != end && (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r')) {
      ++at;
    }
    next = at;
  }

  const char* next;
  const char* const end;
};

// Reads one object's members, each named key once, in any order: `member` reads the value of
// the key it is given, and answers false for a key it does not know.
template <std::size_t kKeys, typename Member>
bool ReadObject(PlainReader& reader, Member&& member) {
  if (!reader.Take('{')) {
    return false;
  }
  std::size_t seen = 0;
  for (std::size_t read = 0; read < kKeys; ++read) {
    std::string_view key;
    if ((read > 0 && !reader.Take(',')) || !reader.String(key) || !reader.Take(':')) {
      return false;
    }
    const int index = member(key);
    if (index < 0 || (seen & (std::size_t{1} << index)) != 0) {
      return false;  // unknown, unreadable, or named twice (where the library keeps the last)
    }
    seen |= std::size_t{1} << index;
  }
  return reader.Take('}');
}

}  // namespace

std::optional<CommandMessage> ReadPlainCommandRequest(std::string_view text) {
  PlainReader reader(text);
  std::int32_t messageType = 0;
  std::int32_t command = 0;
  std::string_view programID;
  bool ignore = false;
  const auto details = [&](std::string_view key) {
    if (key == "command") return reader.Integer(command) ? 0 : -1;
    if (key == "ignore") return reader.Bool(ignore) ? 1 : -1;
    if (key == "programID") return reader.String(programID) ? 2 : -1;
    return -1;
  };
  const auto envelope = [&](std::string_view key) {
    if (key == "details") return ReadObject<3>(reader, details) ? 0 : -1;
    if (key == "messageType") return reader.Integer(messageType) ? 1 : -1;
    return -1;
  };
  if (!ReadObject<2>(reader, envelope) || !reader.AtEnd() || FindMessageType(messageType) != MessageType::Command) {
    return std::nullopt;
  }
  CommandMessage read;
  read.command = FindCommand(command);
  read.programID = std::string(programID);
  read.ignore = ignore;
  return read;
}

}  // namespace Velmora
