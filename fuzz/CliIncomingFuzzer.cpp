// Whatever arrives on the pipe, sorvane-cli must frame it, judge it against every kind of
// request and render it without failing: a misbehaving or hostile server must not crash it.

#include "MessageFramer.h"
#include "service/protocol/MessageText.h"
#include "tools/cli/CliOptions.h"
#include "tools/cli/CliRender.h"
#include "tools/cli/CliRequest.h"
#include "tools/cli/CliSession.h"
#include "tools/cli/ReplyMatcher.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

const std::vector<Sorvane::Cli::Expectation>& Expectations() {
  using Sorvane::Cli::BuildRequest;
  using Sorvane::Cli::ParseArguments;
  static const std::vector<Sorvane::Cli::Expectation> all{
      BuildRequest(ParseArguments({"scan"})).expectation,
      BuildRequest(ParseArguments({"sleep", "P"})).expectation,
      BuildRequest(ParseArguments({"list"})).expectation,
      BuildRequest(ParseArguments({"session-change"})).expectation,
      BuildRequest(ParseArguments({"send", "x"})).expectation,
  };
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view stream(reinterpret_cast<const char*>(data), size);
  // The first byte cuts the stream into two reads, so messages also straddle reads.
  const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  Sorvane::Windows::IPC::NamedPipes::v0_1::MessageFramer framer(Sorvane::Cli::kMaxIncomingMessageSize);
  std::vector<std::string> messages;
  const auto collect = [&](std::string message) { messages.push_back(std::move(message)); };
  // Inputs stay far below the limit, so nothing may be refused.
  if (!framer.Feed(stream.substr(0, cut), collect) || !framer.Feed(stream.substr(cut), collect)) std::abort();

  std::size_t framed = framer.Pending().size();
  for (const auto& m : messages) framed += m.size() + 1;
  if (framed != size) std::abort();

  for (const auto& text : messages) {
    const auto message = Velmora::TryParseMessageText(text);
    if (message.is_discarded()) continue;
    for (const auto& expectation : Expectations()) (void)Sorvane::Cli::Classify(expectation, message);
    if (Sorvane::Cli::RenderAnswer(message).empty()) std::abort();
    (void)Sorvane::Cli::RenderSummary(message);
  }
  (void)Sorvane::Cli::ExpectationFor(std::string(stream));
  return 0;
}
