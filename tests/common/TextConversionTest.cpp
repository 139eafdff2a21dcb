/*
 * Pins the conversions between wide strings and UTF-8, which are deliberately uneven. ToUtf8 lets
 * some unpaired surrogates through as bytes that are not valid UTF-8, while ToUtf16 throws on
 * malformed input. A round trip is therefore checked only for real scalar values. Both report
 * failure as std::range_error with the same text.
 */
#include "common/TextConversion.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace Sorvane {
namespace {

// Takes raw code units so that a case can hold unpaired surrogates.
WideString Units(std::initializer_list<char16_t> units) {
  WideString text;
  for (char16_t unit : units) text.push_back(static_cast<WideChar>(unit));
  return text;
}

struct Utf8Case {
  const char* name;
  WideString input;
  std::string expected;
};

// A high surrogate at the very end yields just the lead byte of its four-byte form: 0xDBFF starts
// at 0x10FC00, whose top bits (>> 18) are 4, hence F4.
TEST(ToUtf8, ConvertsEveryFormIncludingTheLenientSurrogateRules) {
  const Utf8Case cases[] = {
      {"empty", Units({}), ""},
      {"ascii", Units({'a', 'b', 'c'}), "abc"},
      {"two bytes", Units({0x00E9}), "\xC3\xA9"},
      {"three bytes", Units({0x20AC}), "\xE2\x82\xAC"},
      {"surrogate pair joins", Units({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80"},
      {"highest code point", Units({0xDBFF, 0xDFFF}), "\xF4\x8F\xBF\xBF"},
      {"lone low surrogate is three bytes", Units({'x', 0xDC00}), "x\xED\xB0\x80"},
      {"trailing high surrogate gives one byte", Units({'x', 0xD83D}), "x\xF0"},
      {"trailing high surrogate of a high plane", Units({0xDBFF}), "\xF4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToUtf8(c.input), c.expected) << c.name;
  }
}

TEST(ToUtf8, HighSurrogateFollowedByOrdinaryUnitFails) {
  try {
    ToUtf8(Units({0xD83D, 'a'}));
    FAIL() << "no exception";
  } catch (const std::range_error& error) {
    EXPECT_STREQ(error.what(), "bad conversion");
  }
  // The second unit is itself a high surrogate, so the pair fails instead of falling under the
  // trailing rule.
  EXPECT_THROW(ToUtf8(Units({0xD800, 0xD800})), std::range_error);
}

TEST(ToUtf16, DecodesWellFormedText) {
  EXPECT_EQ(ToUtf16(""), Units({}));
  EXPECT_EQ(ToUtf16("abc"), Units({'a', 'b', 'c'}));
  EXPECT_EQ(ToUtf16("\xC3\xA9\xE2\x82\xAC"), Units({0x00E9, 0x20AC}));
  EXPECT_EQ(ToUtf16("\xF0\x9F\x98\x80"), Units({0xD83D, 0xDE00}));
  // The explicit length keeps the embedded NUL, which must not end the conversion.
  EXPECT_EQ(ToUtf16(std::string("a\0b", 3)), Units({'a', 0, 'b'}));
}

TEST(ToUtf16, RejectsEveryMalformedSequenceWithBadConversion) {
  const char* malformed[] = {
      "\x80",              // stray continuation byte
      "\xC3",              // cut off at the end
      "\xE2\x82",          // cut off at the end
      "\xC3\x41",          // missing continuation
      "\xC0\xAF",          // overlong
      "\xE0\x80\xAF",      // overlong
      "\xED\xA0\x80",      // encoded surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xFF",              // never valid
  };
  for (const char* text : malformed) {
    try {
      ToUtf16(text);
      // Non-fatal, so the remaining sequences are still tried.
      ADD_FAILURE() << "accepted " << testing::PrintToString(std::string(text));
    } catch (const std::range_error& error) {
      EXPECT_STREQ(error.what(), "bad conversion");
    }
  }
}

TEST(TextConversion, RoundTripsEveryScalarValueBoundary) {
  // The values sit on either side of each change in UTF-8 length and of the surrogate gap.
  for (char32_t cp : {0x7FU, 0x80U, 0x7FFU, 0x800U, 0xD7FFU, 0xE000U, 0xFFFFU, 0x10000U, 0x10FFFFU}) {
    WideString wide;
    if (cp >= 0x10000) {
      // For 0x10FFFF the offset is 0xFFFFF, giving 0xDBFF and 0xDFFF.
      wide.push_back(static_cast<WideChar>(0xD800 + ((cp - 0x10000) >> 10)));
      wide.push_back(static_cast<WideChar>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      wide.push_back(static_cast<WideChar>(cp));
    }
    EXPECT_EQ(ToUtf16(ToUtf8(wide)), wide) << std::hex << static_cast<unsigned>(cp);
  }
}

// A null pointer must count as length 0, not be read.
TEST(WideCopy, NullReadsAsEmpty) {
  EXPECT_EQ(WideCopy(nullptr), WideString());
  EXPECT_EQ(WideLength(nullptr), 0U);
  EXPECT_EQ(WideCopy(SORVANE_WIDE("ab")), WideString(SORVANE_WIDE("ab")));
}

}  // namespace
}  // namespace Sorvane
