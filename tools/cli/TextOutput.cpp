#include "tools/cli/TextOutput.h"

#include <utility>

namespace Sorvane::Cli {
namespace {

constexpr WideChar kReplacement = 0xFFFD;
// Enough for a screen of a table at a time, small enough that progress shows at once.
constexpr std::size_t kGatherLimit = 8192;

// The length of the sequence `lead` begins, or 0 when it begins none.
std::size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether `next` may follow `lead` as its first continuation byte: this rules out overlong
// forms, encoded surrogates and values past U+10FFFF.
bool FirstContinuationFits(unsigned char lead, unsigned char next) {
  const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  return next >= low && next <= high;
}

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// How many bytes of a well-formed sequence start at `at`: its length when it is whole, 0 when
// it is malformed, or a negative count when the text ends before it does.
long WellFormedAt(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = SequenceLength(lead);
  if (length == 0) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= text.size()) return -static_cast<long>(i);
    const auto byte = static_cast<unsigned char>(text[at + i]);
    if (i == 1 ? !FirstContinuationFits(lead, byte) : !IsContinuation(byte)) return 0;
  }
  return static_cast<long>(length);
}

class TextOutputBuffer final : public std::streambuf {
 public:
  TextOutputBuffer(bool console, WriteConsoleText toConsole, WriteBytes toBytes)
      : onConsole(console), consoleWriter(std::move(toConsole)), byteWriter(std::move(toBytes)) {}
  ~TextOutputBuffer() override { Flush(true); }

  TextOutputBuffer(const TextOutputBuffer&) = delete;
  TextOutputBuffer& operator=(const TextOutputBuffer&) = delete;

 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) {
      return Flush(false) ? traits_type::not_eof(ch) : traits_type::eof();
    }
    pending.push_back(traits_type::to_char_type(ch));
    if (pending.size() >= kGatherLimit && !Flush(false)) return traits_type::eof();
    return ch;
  }

  std::streamsize xsputn(const char* text, std::streamsize count) override {
    pending.append(text, static_cast<std::size_t>(count));
    if (pending.size() >= kGatherLimit && !Flush(false)) return 0;
    return count;
  }

  int sync() override { return Flush(false) ? 0 : -1; }

 private:
  // At the end, a character still cut off is written as far as it goes, as U+FFFD.
  bool Flush(bool atEnd) {
    if (pending.empty()) return true;
    if (!onConsole) {
      const bool written = byteWriter && byteWriter(pending);
      pending.clear();
      return written;
    }
    const std::size_t whole = atEnd ? pending.size() : CompletePrefixLength(pending);
    if (whole == 0) return true;
    const WideString text = DisplayText(std::string_view(pending).substr(0, whole));
    pending.erase(0, whole);
    return consoleWriter && consoleWriter(text);
  }

  const bool onConsole;
  WriteConsoleText consoleWriter;
  WriteBytes byteWriter;
  std::string pending;
};

}  // namespace

std::size_t CompletePrefixLength(std::string_view utf8) {
  // A cut-off sequence is at most three bytes long, so only the last three can be one.
  const std::size_t from = utf8.size() > 3 ? utf8.size() - 3 : 0;
  for (std::size_t at = from; at < utf8.size(); ++at) {
    if (SequenceLength(static_cast<unsigned char>(utf8[at])) > 1 && WellFormedAt(utf8, at) < 0) {
      return at;
    }
  }
  return utf8.size();
}

WideString DisplayText(std::string_view utf8) {
  WideString text;
  text.reserve(utf8.size());
  std::size_t at = 0;
  while (at < utf8.size()) {
    const long length = WellFormedAt(utf8, at);
    if (length <= 0) {
      text.push_back(kReplacement);
      ++at;
      continue;
    }
    const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(utf8[at + i])); };
    char32_t point = 0;
    switch (length) {
      case 1: point = byte(0); break;
      case 2: point = ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F); break;
      case 3: point = ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F); break;
      default:
        point = ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
        break;
    }
    if (point >= 0x10000) {
      point -= 0x10000;
      text.push_back(static_cast<WideChar>(0xD800 + (point >> 10)));
      text.push_back(static_cast<WideChar>(0xDC00 + (point & 0x3FF)));
    } else {
      text.push_back(static_cast<WideChar>(point));
    }
    at += static_cast<std::size_t>(length);
  }
  return text;
}

std::unique_ptr<std::streambuf> MakeTextOutput(bool console, WriteConsoleText toConsole, WriteBytes toBytes) {
  return std::make_unique<TextOutputBuffer>(console, std::move(toConsole), std::move(toBytes));
}

}  // namespace Sorvane::Cli
