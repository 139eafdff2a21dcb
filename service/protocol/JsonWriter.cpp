#include "service/protocol/JsonWriter.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>

namespace Velmora {
namespace {

// The document writer's replacement for every byte it cannot accept.
constexpr char kReplacement[] = "\xEF\xBF\xBD";
// A unit of UTF-16 takes at most this many bytes of JSON text: a lone low surrogate becomes
// three replacement characters.
constexpr std::size_t kMostBytesPerUnit = 9;
constexpr unsigned kDeepest = 63;

char* WriteReplacement(char* out) {
  std::memcpy(out, kReplacement, 3);
  return out + 3;
}

bool NeedsEscape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// An ASCII character that the document writer escapes, escaped as it does.
char* WriteEscaped(char* out, unsigned char c) {
  *out++ = '\\';
  switch (c) {
    case '"': *out++ = '"'; break;
    case '\\': *out++ = '\\'; break;
    case '\b': *out++ = 'b'; break;
    case '\t': *out++ = 't'; break;
    case '\n': *out++ = 'n'; break;
    case '\f': *out++ = 'f'; break;
    case '\r': *out++ = 'r'; break;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      *out++ = 'u';
      *out++ = '0';
      *out++ = '0';
      *out++ = kHex[c >> 4];
      *out++ = kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

void JsonWriter::Separate() {
  if (afterKey) {
    afterKey = false;
    return;
  }
  const std::uint64_t bit = std::uint64_t{1} << depth;
  if (filled & bit) {
    *Room(1) = ',';
    ++used;
  }
  filled |= bit;
}

void JsonWriter::Grow(std::size_t bytes) { buffer.resize(std::max(buffer.size() * 2, used + bytes)); }

void JsonWriter::Open(char bracket) {
  if (depth == kDeepest) {
    throw std::length_error("JSON text nested too deeply");
  }
  Separate();
  *Room(1) = bracket;
  ++used;
  ++depth;
  filled &= ~(std::uint64_t{1} << depth);
}

void JsonWriter::Close(char bracket) {
  --depth;
  *Room(1) = bracket;
  ++used;
}

void JsonWriter::BeginObject() { Open('{'); }
void JsonWriter::EndObject() { Close('}'); }
void JsonWriter::BeginArray() { Open('['); }
void JsonWriter::EndArray() { Close(']'); }

void JsonWriter::Key(std::string_view key) {
  Separate();
  char* out = Room(key.size() + 3);
  *out++ = '"';
  std::memcpy(out, key.data(), key.size());
  out += key.size();
  *out++ = '"';
  *out++ = ':';
  Commit(out);
  afterKey = true;
}

void JsonWriter::Int(std::int64_t value) {
  Separate();
  char* out = Room(20);
  Commit(std::to_chars(out, out + 20, value).ptr);
}

void JsonWriter::UInt(std::uint64_t value) {
  Separate();
  char* out = Room(20);
  Commit(std::to_chars(out, out + 20, value).ptr);
}

void JsonWriter::Bool(bool value) { Raw(value ? "true" : "false"); }

void JsonWriter::Raw(std::string_view json) {
  Separate();
  char* out = Room(json.size());
  std::memcpy(out, json.data(), json.size());
  Commit(out + json.size());
}

void JsonWriter::String(std::string_view utf8) {
  const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) {
    // Only the document writer itself knows all its ways with invalid UTF-8; texts that reach
    // here are short and rarely anything but ASCII.
    Raw(nlohmann::json(std::string(utf8)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return;
  }
  Separate();
  char* out = Room(utf8.size() * 6 + 2);
  *out++ = '"';
  for (const char c : utf8) {
    if (NeedsEscape(static_cast<unsigned char>(c))) {
      out = WriteEscaped(out, static_cast<unsigned char>(c));
    } else {
      *out++ = c;
    }
  }
  *out++ = '"';
  Commit(out);
}

void JsonWriter::String(Sorvane::WideStringView utf16) {
  Separate();
  // Nothing is committed until the whole string is written, so a conversion that fails
  // leaves the text as it was.
  const std::size_t length = utf16.size();
  char* out = Room(length * kMostBytesPerUnit + 2);
  *out++ = '"';
  for (std::size_t i = 0; i < length; ++i) {
    const char32_t unit = static_cast<char16_t>(utf16[i]);
    if (unit < 0x80) {
      if (NeedsEscape(static_cast<unsigned char>(unit))) {
        out = WriteEscaped(out, static_cast<unsigned char>(unit));
      } else {
        *out++ = static_cast<char>(unit);
      }
    } else if (unit < 0x800) {
      *out++ = static_cast<char>(0xC0 | (unit >> 6));
      *out++ = static_cast<char>(0x80 | (unit & 0x3F));
    } else if (unit < 0xD800 || unit >= 0xE000) {
      *out++ = static_cast<char>(0xE0 | (unit >> 12));
      *out++ = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (unit & 0x3F));
    } else if (unit >= 0xDC00) {
      // A lone low surrogate converts to three bytes of which the writer accepts none.
      out = WriteReplacement(WriteReplacement(WriteReplacement(out)));
    } else if (i + 1 == length) {
      // A high surrogate at the end converts to the first byte of a four-byte form, which
      // the writer replaces as a sequence cut off.
      out = WriteReplacement(out);
    } else {
      const char32_t low = static_cast<char16_t>(utf16[i + 1]);
      if (low < 0xDC00 || low >= 0xE000) {
        throw std::range_error("bad conversion");
      }
      const char32_t codePoint = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      *out++ = static_cast<char>(0xF0 | (codePoint >> 18));
      *out++ = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
      *out++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
      ++i;
    }
  }
  *out++ = '"';
  Commit(out);
}

std::string JsonWriter::Take() {
  buffer.resize(used);
  std::string text = std::move(buffer);
  buffer.clear();
  Clear();
  return text;
}

void JsonWriter::Clear() {
  used = 0;
  filled = 0;
  depth = 0;
  afterKey = false;
}

}  // namespace Velmora
