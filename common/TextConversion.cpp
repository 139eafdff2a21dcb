#include "common/TextConversion.h"

#include <stdexcept>

namespace Sorvane {
namespace {

constexpr char32_t kHighSurrogateFirst = 0xD800;
constexpr char32_t kLowSurrogateFirst = 0xDC00;
constexpr char32_t kLowSurrogateEnd = 0xE000;

[[noreturn]] void FailConversion() { throw std::range_error("bad conversion"); }

bool IsHighSurrogate(char32_t unit) { return unit >= kHighSurrogateFirst && unit < kLowSurrogateFirst; }
bool IsLowSurrogate(char32_t unit) { return unit >= kLowSurrogateFirst && unit < kLowSurrogateEnd; }

// Writes the UTF-8 form of one code point at `out` and returns the position after it.
char* WriteUtf8(char* out, char32_t codePoint) {
  if (codePoint < 0x80) {
    *out++ = static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    *out++ = static_cast<char>(0xC0 | (codePoint >> 6));
    *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (codePoint >> 12));
    *out++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (codePoint >> 18));
    *out++ = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
  }
  return out;
}

}  // namespace

std::string ToUtf8(const WideChar* text, std::size_t length) {
  // Every unit takes at most three bytes (a pair takes four for two units), so the output
  // is written into room made once and trimmed at the end: this runs for every text of
  // every reply.
  std::string out(length * 3, '\0');
  char* const begin = out.data();
  char* next = begin;
  for (std::size_t i = 0; i < length; ++i) {
    const char32_t unit = static_cast<char16_t>(text[i]);
    if (unit < 0x80) {
      *next++ = static_cast<char>(unit);
      continue;
    }
    if (!IsHighSurrogate(unit)) {
      next = WriteUtf8(next, unit);
      continue;
    }
    if (i + 1 == length) {
      // The first byte of the pair's four-byte form is all that is known yet.
      const char32_t plane = ((unit - kHighSurrogateFirst) >> 6) + 1;
      *next++ = static_cast<char>(0xF0 | (plane >> 2));
      break;
    }
    const char32_t following = static_cast<char16_t>(text[i + 1]);
    if (!IsLowSurrogate(following)) {
      FailConversion();
    }
    next = WriteUtf8(next, 0x10000 + ((unit - kHighSurrogateFirst) << 10) + (following - kLowSurrogateFirst));
    ++i;
  }
  out.resize(static_cast<std::size_t>(next - begin));
  return out;
}

std::string ToUtf8(WideStringView text) { return ToUtf8(text.data(), text.size()); }

WideString ToUtf16(std::string_view text) {
  WideString out;
  out.reserve(text.size());
  const auto byteAt = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = byteAt(i);
    if (lead < 0x80) {
      out.push_back(static_cast<WideChar>(lead));
      ++i;
      continue;
    }
    std::size_t extra = 0;
    char32_t codePoint = 0;
    char32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
      extra = 1, codePoint = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, codePoint = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, codePoint = lead & 0x07, smallest = 0x10000;
    } else {
      FailConversion();
    }
    if (text.size() - i <= extra) {
      FailConversion();
    }
    for (std::size_t k = 1; k <= extra; ++k) {
      const unsigned char continuation = byteAt(i + k);
      if ((continuation & 0xC0) != 0x80) {
        FailConversion();
      }
      codePoint = (codePoint << 6) | (continuation & 0x3F);
    }
    if (codePoint < smallest || codePoint > 0x10FFFF ||
        (codePoint >= kHighSurrogateFirst && codePoint < kLowSurrogateEnd)) {
      FailConversion();
    }
    if (codePoint >= 0x10000) {
      codePoint -= 0x10000;
      out.push_back(static_cast<WideChar>(kHighSurrogateFirst + (codePoint >> 10)));
      out.push_back(static_cast<WideChar>(kLowSurrogateFirst + (codePoint & 0x3FF)));
    } else {
      out.push_back(static_cast<WideChar>(codePoint));
    }
    i += extra + 1;
  }
  return out;
}

std::size_t WideLength(const WideChar* text) {
  if (text == nullptr) {
    return 0;
  }
  return std::char_traits<WideChar>::length(text);
}

WideString WideCopy(const WideChar* text) { return WideString(text == nullptr ? SORVANE_WIDE("") : text); }

}  // namespace Sorvane
