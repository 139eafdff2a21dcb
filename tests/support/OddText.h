#pragma once

// Random texts that take every path of the UTF-16 conversion and of JSON string escaping:
// plain ASCII, quotes, backslashes, control characters, DEL, two- and three-byte characters,
// surrogate pairs, lone low surrogates and a high surrogate at the very end. For tests that
// compare two ways of writing the same reply.

#include "common/WideText.h"

#include <cstdint>
#include <random>
#include <string>

namespace Sorvane::Testing {

class OddText {
 public:
  // Texts that cross the engine boundary are zero-terminated, so they can hold no zero unit:
  // `withZeroUnits` false leaves it out.
  explicit OddText(std::uint32_t seed, bool withZeroUnits = true) : random(seed), zeroUnits(withZeroUnits) {}

  // Text that converts to UTF-8 (possibly invalid UTF-8, as the conversion's rules allow).
  WideString Convertible(std::size_t maxLength = 24) {
    WideString text;
    const std::size_t length = Below(maxLength + 1);
    while (text.size() < length) {
      AppendPiece(text);
    }
    if (Below(8) == 0) {
      text += Unit(0xD800 + Below(0x400));  // a high surrogate that ends the text
    }
    return text;
  }

  // Text with a high surrogate followed by something other than a low surrogate.
  WideString Unconvertible() {
    WideString text = Convertible(8);
    text += Unit(0xD800 + Below(0x400));
    text += Below(2) == 0 ? Unit(0x20 + Below(0x5F)) : Unit(0xD800 + Below(0x400));
    text += Convertible(8);
    return text;
  }

  // Bytes as they might arrive in a UTF-8 text: mostly ASCII, with stray and cut-off
  // multi-byte sequences among valid ones.
  std::string Bytes(std::size_t maxLength = 24) {
    std::string text;
    const std::size_t length = Below(maxLength + 1);
    while (text.size() < length) {
      switch (Below(4)) {
        case 0: text += static_cast<char>(Below(256)); break;
        case 1: text += "\xC3\xA9"; break;
        case 2: text += "\xF0\x9F\x98\x80"; break;
        default: text += static_cast<char>(Below(0x80)); break;
      }
    }
    return text;
  }

  std::uint32_t Below(std::uint32_t bound) { return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(random); }

  std::mt19937 random;

 private:
  static WideChar Unit(std::uint32_t value) { return static_cast<WideChar>(value); }

  bool zeroUnits;

  void AppendPiece(WideString& text) {
    switch (Below(12)) {
      case 0: text += Unit(zeroUnits ? Below(0x20) : 1 + Below(0x1F)); break;  // control character
      case 1: text += Below(2) == 0 ? Unit('"') : Unit('\\'); break;
      case 2: text += Unit(0x7F); break;
      case 3: text += Unit(0x80 + Below(0x780)); break;            // two bytes
      case 4: text += Unit(0x800 + Below(0xD000)); break;          // three bytes below the surrogates
      case 5: text += Unit(0xE000 + Below(0x2000)); break;         // three bytes above them
      case 6:                                                      // a pair: four bytes
        text += Unit(0xD800 + Below(0x400));
        text += Unit(0xDC00 + Below(0x400));
        break;
      case 7: text += Unit(0xDC00 + Below(0x400)); break;          // lone low surrogate
      default: text += Unit(0x20 + Below(0x5F)); break;            // printable ASCII
    }
  }
};

}  // namespace Sorvane::Testing
