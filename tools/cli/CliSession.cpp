#include "tools/cli/CliSession.h"

#include "MessageFramer.h"
#include "service/MessageText.h"
#include "tools/cli/CliOptions.h"
#include "tools/cli/CliRender.h"
#include "tools/cli/CliRequest.h"
#include "tools/cli/PipeConnect.h"
#include "tools/cli/ReplyMatcher.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <ostream>

namespace Sorvane::Cli {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
using Sorvane::Windows::IPC::NamedPipes::v0_1::MessageFramer;

class Session {
 public:
  Session(const Invocation& run, Transport& connection, std::ostream& output, std::ostream& errors,
          ProgressStyle style, std::size_t incomingLimit)
      : invocation(run),
        transport(connection),
        out(output),
        err(errors),
        progressStyle(style),
        maxIncomingMessageSize(incomingLimit) {}

  int Watch() {
    std::uint64_t seen = 0;
    const bool bounded = invocation.timeoutGiven;
    return Receive(bounded, [&](const std::string& text) {
      const json message = Velmora::TryParseMessageText(text);
      if (invocation.json || message.is_discarded()) {
        out << text << "\n";
      } else {
        out << RenderSummary(message) << "\n";
      }
      out.flush();
      return invocation.count && ++seen >= *invocation.count ? std::optional<int>(kExitDone)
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
          deadline = Clock::now() + invocation.timeout;  // a scan is as long as it keeps talking
          return std::nullopt;
        case Verdict::ProgramStatus:
          if (invocation.json) out << text << "\n";
          else if (IsOurProgram(message)) programStatus = message;
          return std::nullopt;
        case Verdict::ServiceError:
          EndProgressLine();
          if (invocation.json) out << text << "\n";
          err << "sorvane-cli: the service answered with its error message\n";
          return kExitServiceError;
        case Verdict::Answer:
          EndProgressLine();
          if (invocation.json) {
            out << text << "\n";
          } else {
            out << RenderAnswer(message);
            if (programStatus) out << RenderAnswer(*programStatus);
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
    deadline = Clock::now() + invocation.timeout;
    MessageFramer framer(maxIncomingMessageSize);
    std::string chunk;
    for (;;) {
      auto wait = std::chrono::milliseconds(60'000);
      if (bounded) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return NoAnswer();
        wait = std::min(wait, left);
      }
      switch (transport.Read(chunk, wait)) {
        case Transport::ReadStatus::Timeout:
          continue;
        case Transport::ReadStatus::Closed:
          EndProgressLine();
          err << "sorvane-cli: the service closed the connection\n";
          return kExitNotRunning;
        case Transport::ReadStatus::Data:
          break;
      }
      std::optional<int> code;
      const bool accepted = framer.Feed(chunk, [&](std::string text) {
        // The first message that settles the run ends it; what follows it in the same read
        // is not looked at.
        if (!code) code = handle(text);
      });
      if (code) {
        out.flush();
        return *code;
      }
      if (!accepted) return TooLong(framer.RefusedLength());
    }
  }

  int TooLong(std::size_t received) {
    EndProgressLine();
    err << "sorvane-cli: the service sent a message longer than the " << (maxIncomingMessageSize >> 20)
        << " MiB that sorvane-cli accepts (at least " << received << " bytes); stopped reading\n";
    return kExitMessageTooLong;
  }

  int NoAnswer() {
    EndProgressLine();
    err << "sorvane-cli: no answer within " << invocation.timeout.count() << " ms\n";
    return kExitNoAnswer;
  }

  void ShowProgress(const std::string& text, const json& message) {
    if (invocation.json) {
      out << text << "\n";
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
    if (progressStyle == ProgressStyle::PlainLines) {
      out << RenderProgressLine(percent, description) << "\n";
      out.flush();
      return;
    }
    // The bar is redrawn in place; blanks wipe what a longer line left behind.
    std::string line = RenderProgressBar(percent, description);
    if (line.size() < progressLength) line.append(progressLength - line.size(), ' ');
    progressLength = line.size();
    out << "\r" << line;
    out.flush();
    progressShown = true;
  }

  void EndProgressLine() {
    if (progressShown) out << "\n";
    progressShown = false;
  }

  bool IsOurProgram(const json& message) const {
    const json& details = message.at("details");
    if (!details.is_object() || !details.contains("programStatus")) return false;
    const json& status = details.at("programStatus");
    return status.is_object() && status.value("programID", json()) == json(invocation.programId);
  }

  const Invocation& invocation;
  Transport& transport;
  std::ostream& out;
  std::ostream& err;
  const ProgressStyle progressStyle;
  const std::size_t maxIncomingMessageSize;
  Clock::time_point deadline{};
  bool progressShown = false;
  std::size_t progressLength = 0;
  std::optional<json> programStatus;
};

}  // namespace

int RunCli(const std::vector<std::string>& arguments, PipeOpener& opener, std::ostream& out, std::ostream& err,
           ProgressStyle progressStyle, std::size_t maxIncomingMessageSize) {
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
  const PipeAccess access = invocation.subcommand == Subcommand::Watch ? PipeAccess::Read : PipeAccess::ReadWrite;
  ConnectResult connection = ConnectToPipe(opener, invocation.pipe, access, invocation.verifyServer,
                                           std::min(invocation.timeout, kConnectWait));
  if (!connection.transport) {
    err << "sorvane-cli: " << connection.message << "\n";
    return connection.exitCode;
  }
  const auto& transport = connection.transport;

  Session session(invocation, *transport, out, err, progressStyle, maxIncomingMessageSize);
  if (invocation.subcommand == Subcommand::Watch) return session.Watch();

  if (!transport->Write(request.text + '\0')) {
    err << "sorvane-cli: the service closed the connection\n";
    return kExitNotRunning;
  }
  if (request.expectation.kind == Expectation::Kind::None) return kExitDone;
  return session.Await(request.expectation);
}

}  // namespace Sorvane::Cli
