#pragma once

// A JSON text written straight from values, without a document in between, byte for byte as
// WriteCompact (Message.h) writes the same document: compact, integers in decimal, strings
// with the same escapes and the same U+FFFD replacement of invalid UTF-8. It writes what it
// is told, in the order it is told: callers give an object's members in ascending byte order
// of their keys, the order in which a document keeps them.

#include "common/WideText.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Velmora {

class JsonWriter {
 public:
  JsonWriter() = default;

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // A member's key: plain ASCII that needs no escape (the keys are the protocol's own).
  void Key(std::string_view key);

  void Int(std::int64_t value);
  void UInt(std::uint64_t value);
  void Bool(bool value);
  // A string from UTF-8, invalid sequences replaced as the document writer replaces them.
  void String(std::string_view utf8);
  // A string from UTF-16, written as the document writer writes what Sorvane::ToUtf8 makes of
  // it: other unpaired surrogates come out as U+FFFD, and a high surrogate followed by
  // anything but a low surrogate raises std::range_error("bad conversion"), after which the
  // text is incomplete and is to be dropped.
  void String(Sorvane::WideStringView utf16);
  // A value that another JsonWriter has written.
  void Raw(std::string_view json);

  // The text so far; Take leaves the writer empty.
  std::string_view View() const { return std::string_view(buffer.data(), used); }
  std::string Take();
  // Empties the writer and keeps its room, for a writer that is used again and again.
  void Clear();

 private:
  // Puts the comma between members and elements; nothing after a key.
  void Separate();
  // At least `bytes` of writable room after the text; returns where the text ends. Inline,
  // since it runs for every value.
  char* Room(std::size_t bytes) {
    if (buffer.size() - used < bytes) {
      Grow(bytes);
    }
    return buffer.data() + used;
  }
  void Grow(std::size_t bytes);
  void Commit(const char* end) { used = static_cast<std::size_t>(end - buffer.data()); }
  void Open(char bracket);
  void Close(char bracket);

  // The text is buffer[0, used); the rest of buffer is room already made, so that the
  // writing loops store bytes without growing a string one character at a time.
  std::string buffer;
  std::size_t used = 0;
  // Bit n set: the container at depth n has a member already. Depth 0 is the top level.
  std::uint64_t filled = 0;
  unsigned depth = 0;
  bool afterKey = false;
};

}  // namespace Velmora
