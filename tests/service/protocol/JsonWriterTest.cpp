// The writer that replies are written with must give exactly the bytes that the document
// writer gives for the same values: compared on many generated texts and documents.

#include "service/protocol/JsonWriter.h"

#include "common/TextConversion.h"
#include "service/protocol/Message.h"
#include "tests/support/OddText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>

namespace Velmora {
namespace {

using Sorvane::Testing::OddText;

// What the replies were written as before: the wide text converted, then put into a document.
std::optional<std::string> DocumentText(const Sorvane::WideString& text) {
  std::string utf8;
  try {
    utf8 = Sorvane::ToUtf8(text);
  } catch (const std::range_error&) {
    return std::nullopt;
  }
  return WriteCompact(Json(utf8));
}

std::string Hex(std::string_view bytes) {
  std::string hex;
  for (const char c : bytes) {
    hex += "0123456789abcdef"[static_cast<unsigned char>(c) >> 4];
    hex += "0123456789abcdef"[static_cast<unsigned char>(c) & 0xF];
    hex += ' ';
  }
  return hex;
}

TEST(JsonWriter, WritesWideTextAsTheDocumentWriterWritesItsConversion) {
  OddText odd(20260101);
  int unconvertible = 0;
  for (int i = 0; i < 20000; ++i) {
    const Sorvane::WideString text = i % 10 == 0 ? odd.Unconvertible() : odd.Convertible();
    const std::optional<std::string> expected = DocumentText(text);
    JsonWriter writer;
    if (!expected) {
      ++unconvertible;
      try {
        writer.String(text);
        ADD_FAILURE() << "no exception for text " << i;
      } catch (const std::range_error& failure) {
        EXPECT_STREQ(failure.what(), "bad conversion");
      }
      continue;
    }
    writer.String(text);
    ASSERT_EQ(writer.View(), *expected) << "text " << i << ": " << Hex(writer.View()) << "\nexpected " << Hex(*expected);
  }
  EXPECT_GE(unconvertible, 2000);
}

TEST(JsonWriter, WritesUtf8AsTheDocumentWriterDoes) {
  OddText odd(7);
  for (int i = 0; i < 20000; ++i) {
    const std::string text = odd.Bytes();
    JsonWriter writer;
    writer.String(text);
    ASSERT_EQ(writer.View(), WriteCompact(Json(text))) << "text " << i << ": " << Hex(text);
  }
}

// A random document, and the same document written member by member through the writer.
Json RandomDocument(OddText& odd, int depth) {
  switch (odd.Below(depth > 0 ? 9 : 6)) {
    case 0: return Json(static_cast<std::int64_t>(odd.random()) - static_cast<std::int64_t>(odd.random()) * 4096);
    case 1: return Json(odd.Below(2) == 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max());
    case 2: return Json(odd.Below(2) == 0 ? std::numeric_limits<std::uint64_t>::max() : std::uint64_t{odd.random()});
    case 3: return Json(odd.Below(2) == 0);
    case 4: return Json(odd.Bytes(8));
    case 5: return Json(std::int64_t{0});
    case 6: {
      Json array = Json::array();
      for (std::uint32_t n = odd.Below(4); n > 0; --n) array.push_back(RandomDocument(odd, depth - 1));
      return array;
    }
    default: {
      Json object = Json::object();
      for (std::uint32_t n = odd.Below(5); n > 0; --n) {
        // Keys of letters and the characters between the two alphabets, none escaped.
        std::string key(1 + odd.Below(3), 'a');
        for (char& c : key) c = static_cast<char>('A' + odd.Below(58));
        std::replace(key.begin(), key.end(), '\\', '_');
        object[key] = RandomDocument(odd, depth - 1);
      }
      return object;
    }
  }
}

void Write(JsonWriter& writer, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object:
      writer.BeginObject();
      for (const auto& [key, member] : value.items()) {
        writer.Key(key);
        Write(writer, member);
      }
      writer.EndObject();
      break;
    case Json::value_t::array:
      writer.BeginArray();
      for (const Json& element : value) Write(writer, element);
      writer.EndArray();
      break;
    case Json::value_t::number_integer: writer.Int(value.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: writer.UInt(value.get<std::uint64_t>()); break;
    case Json::value_t::boolean: writer.Bool(value.get<bool>()); break;
    case Json::value_t::string: writer.String(value.get_ref<const std::string&>()); break;
    case Json::value_t::null:
    case Json::value_t::number_float:
    case Json::value_t::binary:
    case Json::value_t::discarded: FAIL() << "not generated: " << value.type_name();
  }
}

TEST(JsonWriter, WritesNestedDocumentsAsTheDocumentWriterDoes) {
  OddText odd(42);
  JsonWriter writer;
  for (int i = 0; i < 5000; ++i) {
    const Json document = RandomDocument(odd, 5);
    // One writer for all documents, as the replies reuse theirs: nothing may carry over.
    writer.Clear();
    Write(writer, document);
    ASSERT_EQ(writer.View(), WriteCompact(document)) << "document " << i;
  }
  const std::string taken = writer.Take();
  EXPECT_FALSE(taken.empty());
  EXPECT_TRUE(writer.View().empty());
  writer.BeginArray();
  writer.Raw(taken);
  writer.Raw("{}");
  writer.EndArray();
  EXPECT_EQ(writer.Take(), "[" + taken + ",{}]");
}

TEST(JsonWriter, RefusesNestingBeyondWhatItTracks) {
  JsonWriter writer;
  for (int i = 0; i < 63; ++i) writer.BeginArray();
  EXPECT_THROW(writer.BeginObject(), std::length_error);
}

}  // namespace
}  // namespace Velmora
