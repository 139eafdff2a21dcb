#include "tools/cli/CliSession.h"

#include "service/MessageText.h"
#include "tools/cli/CliOptions.h"
#include "tools/cli/CliRender.h"
#include "tools/cli/CliRequest.h"
#include "tools/cli/MessageFramer.h"
#include "tools/cli/ReplyMatcher.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <ostream>

namespace Sorvane::Cli {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

class Session {
 public:
  Session(const Invocation& invocation, Transport& transport, std::ostream& out, std::ostream& err,
          ProgressStyle progressStyle)
      : invocation_(invocation), transport_(transport), out_(out), err_(err), progressStyle_(progressStyle) {}

  int Watch() {
    std::uint64_t seen = 0;
    const bool bounded = invocation_.timeoutGiven;
    return Receive(bounded, [&](const std::string& text) {
      const json message = Velmora::TryParseMessageText(text);
      if (invocation_.json || message.is_discarded()) {
        out_ << text << "\n";
      } else {
        out_ << RenderSummary(message) << "\n";
      }
      out_.flush();
      return invocation_.count && ++seen >= *invocation_.count ? std::optional<int>(kExitDone)
                                                               : std::nullopt;
    });
  }

  int Await(const Expectation& expectation) {
    return Receive(true, [&](const std::string& text) -> std::optional<int> {
      const json message = Velmora::TryParseMessageText(text);
      if (message.is_discarded()) return std::nullopt;
      switch (Classify(expectation, message)) {
        case Verdict::Foreign:
          return std::nullopt;
        case Verdict::Progress:
          ShowProgress(text, message);
          deadline_ = Clock::now() + invocation_.timeout;  // a scan is as long as it keeps talking
          return std::nullopt;
        case Verdict::ProgramStatus:
          if (invocation_.json) out_ << text << "\n";
          else if (IsOurProgram(message)) programStatus_ = message;
          return std::nullopt;
        case Verdict::ServiceError:
          EndProgressLine();
          if (invocation_.json) out_ << text << "\n";
          err_ << "sorvane-cli: the service answered with its error message\n";
          return kExitServiceError;
        case Verdict::Answer:
          EndProgressLine();
          if (invocation_.json) {
            out_ << text << "\n";
          } else {
            out_ << RenderAnswer(message);
            if (programStatus_) out_ << RenderAnswer(*programStatus_);
          }
          return kExitDone;
      }
      return std::nullopt;
    });
  }

 private:
  // Feeds every message that arrives to `handle` until it returns an exit code.
  template <typename Handler>
  int Receive(bool bounded, Handler handle) {
    deadline_ = Clock::now() + invocation_.timeout;
    MessageFramer framer;
    std::string chunk;
    for (;;) {
      auto wait = std::chrono::milliseconds(60'000);
      if (bounded) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
        if (left.count() <= 0) return NoAnswer();
        wait = std::min(wait, left);
      }
      switch (transport_.Read(chunk, wait)) {
        case Transport::ReadStatus::Timeout:
          continue;
        case Transport::ReadStatus::Closed:
          EndProgressLine();
          err_ << "sorvane-cli: the service closed the connection\n";
          return kExitNotRunning;
        case Transport::ReadStatus::Data:
          break;
      }
      for (const std::string& text : framer.Feed(chunk)) {
        if (const auto code = handle(text)) {
          out_.flush();
          return *code;
        }
      }
    }
  }

  int NoAnswer() {
    EndProgressLine();
    err_ << "sorvane-cli: no answer within " << invocation_.timeout.count() << " ms\n";
    return kExitNoAnswer;
  }

  void ShowProgress(const std::string& text, const json& message) {
    if (invocation_.json) {
      out_ << text << "\n";
      return;
    }
    std::int64_t percent = 0;
    std::string description;
    const json& details = message.at("details");
    if (details.is_object()) {
      const auto progress = details.find("progress");
      if (progress != details.end() && progress->is_number_integer()) percent = progress->get<std::int64_t>();
      const auto found = details.find("description");
      if (found != details.end() && found->is_string()) description = found->get<std::string>();
    }
    if (progressStyle_ == ProgressStyle::PlainLines) {
      out_ << RenderProgressLine(percent, description) << "\n";
      out_.flush();
      return;
    }
    // The bar is redrawn in place; blanks wipe what a longer line left behind.
    std::string line = RenderProgressBar(percent, description);
    if (line.size() < progressLength_) line.append(progressLength_ - line.size(), ' ');
    progressLength_ = line.size();
    out_ << "\r" << line;
    out_.flush();
    progressShown_ = true;
  }

  void EndProgressLine() {
    if (progressShown_) out_ << "\n";
    progressShown_ = false;
  }

  bool IsOurProgram(const json& message) const {
    const json& details = message.at("details");
    if (!details.is_object() || !details.contains("programStatus")) return false;
    const json& status = details.at("programStatus");
    return status.is_object() && status.value("programID", json()) == json(invocation_.programId);
  }

  const Invocation& invocation_;
  Transport& transport_;
  std::ostream& out_;
  std::ostream& err_;
  const ProgressStyle progressStyle_;
  Clock::time_point deadline_{};
  bool progressShown_ = false;
  std::size_t progressLength_ = 0;
  std::optional<json> programStatus_;
};

}  // namespace

int RunCli(const std::vector<std::string>& arguments, const Connector& connect, std::ostream& out,
           std::ostream& err, ProgressStyle progressStyle) {
  Invocation invocation;
  try {
    invocation = ParseArguments(arguments);
  } catch (const UsageError& error) {
    err << "sorvane-cli: " << error.what() << "\n\n" << UsageText();
    return kExitUsage;
  }
  if (invocation.subcommand == Subcommand::Help) {
    out << UsageText();
    return kExitDone;
  }

  const Request request = BuildRequest(invocation);
  const Connection connection =
      connect(invocation.pipe, std::min(invocation.timeout, kConnectWait), invocation.verifyServer);
  if (!connection.distrust.empty()) {
    err << "sorvane-cli: " << connection.distrust << "; nothing was sent\n";
    return kExitNotTheService;
  }
  const auto& transport = connection.transport;
  if (!transport) {
    err << "sorvane-cli: the service is not running (cannot connect to " << invocation.pipe << ")\n";
    return kExitNotRunning;
  }

  Session session(invocation, *transport, out, err, progressStyle);
  if (invocation.subcommand == Subcommand::Watch) return session.Watch();

  if (!transport->Write(request.text + '\0')) {
    err << "sorvane-cli: the service closed the connection\n";
    return kExitNotRunning;
  }
  if (request.expectation.kind == Expectation::Kind::None) return kExitDone;
  return session.Await(request.expectation);
}

}  // namespace Sorvane::Cli
