// The UTF-8 and UTF-16 conversions against their rules: UTF-8 that decodes comes back byte
// for byte; UTF-16 fails only on a high surrogate followed by something other than a low
// one; well-formed UTF-16 comes back unit for unit. The only failure either may raise is
// the range error "bad conversion".

#include "common/TextConversion.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

using Sorvane::WideChar;
using Sorvane::WideString;

void Check(bool condition) {
  if (!condition) std::abort();
}

bool IsHigh(std::uint16_t unit) { return unit >= 0xD800 && unit < 0xDC00; }
bool IsLow(std::uint16_t unit) { return unit >= 0xDC00 && unit < 0xE000; }

void Utf8RoundTrip(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  WideString wide;
  try {
    wide = Sorvane::ToUtf16(text);
  } catch (const std::range_error& error) {
    Check(std::strcmp(error.what(), "bad conversion") == 0);
    return;
  }
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const auto unit = static_cast<std::uint16_t>(wide[i]);
    if (IsHigh(unit)) {
      Check(i + 1 < wide.size() && IsLow(static_cast<std::uint16_t>(wide[i + 1])));
      ++i;
    } else {
      Check(!IsLow(unit));
    }
  }
  Check(Sorvane::ToUtf8(wide) == text);
}

void Utf16Rules(const std::uint8_t* data, std::size_t size) {
  WideString wide;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    wide.push_back(static_cast<WideChar>(data[i] | (data[i + 1] << 8)));
  }
  bool brokenPair = false;
  bool wellFormed = true;
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const auto unit = static_cast<std::uint16_t>(wide[i]);
    if (IsHigh(unit)) {
      if (i + 1 == wide.size()) {
        wellFormed = false;
      } else if (!IsLow(static_cast<std::uint16_t>(wide[i + 1]))) {
        brokenPair = true;
        break;
      } else {
        ++i;
      }
    } else if (IsLow(unit)) {
      wellFormed = false;
    }
  }
  std::string utf8;
  try {
    utf8 = Sorvane::ToUtf8(wide);
  } catch (const std::range_error& error) {
    Check(brokenPair);
    Check(std::strcmp(error.what(), "bad conversion") == 0);
    return;
  }
  Check(!brokenPair);
  if (wellFormed) {
    Check(Sorvane::ToUtf16(utf8) == wide);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Utf8RoundTrip(data, size);
  Utf16Rules(data, size);
  return 0;
}
