#include "service/protocol/MessageText.h"

#include <gtest/gtest.h>

#include <string>

namespace Velmora {
namespace {

// `levels` nested containers around a null: arrays, objects or both in turn.
enum class Shape { Arrays, Objects, Mixed };

std::string Nested(int levels, Shape shape) {
  std::string open;
  std::string close;
  for (int level = 0; level < levels; ++level) {
    const bool object = shape == Shape::Objects || (shape == Shape::Mixed && level % 2 == 1);
    open += object ? R"({"k":)" : "[";
    close += object ? "}" : "]";
  }
  return open + "null" + std::string(close.rbegin(), close.rend());
}

std::size_t DepthOf(const Json& value) {
  std::size_t depth = 0;
  for (const Json* current = &value; current->is_structured(); current = &*current->begin()) {
    ++depth;
  }
  return depth;
}

TEST(MessageText, NestingUpToTheLimitIsReadAndOneLevelMoreIsRefusedAsAParseError) {
  for (Shape shape : {Shape::Arrays, Shape::Objects, Shape::Mixed}) {
    SCOPED_TRACE(static_cast<int>(shape));
    const Json deepest = ParseMessageText(Nested(kMaxMessageDepth, shape));
    EXPECT_EQ(DepthOf(deepest), static_cast<std::size_t>(kMaxMessageDepth));
    EXPECT_FALSE(TryParseMessageText(Nested(kMaxMessageDepth, shape)).is_discarded());

    try {
      ParseMessageText(Nested(kMaxMessageDepth + 1, shape));
      ADD_FAILURE() << "one level too deep was read";
    } catch (const Json::parse_error& error) {
      EXPECT_EQ(error.id, 101);
      EXPECT_STREQ(error.what(),
                   "[json.exception.parse_error.101] parse error: syntax error while parsing value - nesting deeper "
                   "than 64 levels");
    }
    EXPECT_TRUE(TryParseMessageText(Nested(kMaxMessageDepth + 1, shape)).is_discarded());
  }
}

// What a hostile client sends: the refusal comes at the first level too many, long before
// the end of the text, so neither the stack nor the heap grows with the depth.
TEST(MessageText, HugeDepthIsRefusedWithoutBuildingIt) {
  const std::string deep = R"({"details":)" + std::string(100'000, '[') + std::string(100'000, ']') +
                           R"(,"messageType":7})";
  EXPECT_THROW(ParseMessageText(deep), Json::parse_error);
  EXPECT_TRUE(TryParseMessageText(deep).is_discarded());
  const std::string unclosed(1'000'000, '[');
  EXPECT_THROW(ParseMessageText(unclosed), Json::parse_error);
  EXPECT_TRUE(TryParseMessageText(std::string(100'000, '{') + "\"").is_discarded());
}

TEST(MessageText, ReadsStrictlyLikeTheLibrary) {
  const Json message = ParseMessageText(R"({"details":{"command":7,"ignore":false,"programID":""},"messageType":1})");
  EXPECT_EQ(message, Json::parse(R"({"messageType":1,"details":{"programID":"","ignore":false,"command":7}})"));
  for (const char* rejected : {"", "{} x", "/* c */ {}", "{\"a\":1,}", "[1", "\"\xff\""}) {
    SCOPED_TRACE(rejected);
    EXPECT_THROW(ParseMessageText(rejected), Json::parse_error);
    EXPECT_TRUE(TryParseMessageText(rejected).is_discarded());
  }
}

}  // namespace
}  // namespace Velmora
