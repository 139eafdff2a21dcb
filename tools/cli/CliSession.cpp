#include "tools/cli/CliSession.h"

#include "tools/cli/doctor/DoctorRun.h"

#include "MessageFramer.h"
#include "service/protocol/MessageText.h"
#include "tools/cli/CliOptions.h"
#include "tools/cli/CliRender.h"
#include "tools/cli/CliRequest.h"
#include "tools/cli/PipeConnect.h"
#include "tools/cli/ReplyMatcher.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <ostream>
#include <sstream>

namespace Sorvane::Cli {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
using Sorvane::Windows::IPC::NamedPipes::v0_1::MessageFramer;

// A service whose engine is missing or would not start answers every command this way, and
// nothing in the message itself says so.
constexpr char kServiceErrorHint[] = "If it answers every command so, sorvane-cli doctor tells whether its engine runs.";
const std::string kServiceErrorMessage = std::string("the service answered with its error message. ") + kServiceErrorHint;

class Session {
 public:
  Session(const Invocation& run, Transport& connection, std::ostream& output, std::ostream& errors,
          ProgressStyle style, std::size_t incomingLimit)
      : invocation(run),
        transport(connection),
        out(output),
        err(errors),
        progressStyle(style),
        maxIncomingMessageSize(incomingLimit),
        framer(incomingLimit) {}

  int Watch() {
    std::uint64_t seen = 0;
    const bool bounded = invocation.timeoutGiven;
    // Watching for --timeout was the whole request, so its end is success.
    const auto timedOut = [] { return kExitDone; };
    return Receive(bounded, timedOut, [&](const std::string& text) {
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

  // Waits for the answer to a request that has been written, and prints it.
  int Await(const Expectation& expectation) {
    const auto timedOut = [&] {
      return Fail(kExitNoAnswer, "sent; no answer within " + std::to_string(invocation.timeout.count()) +
                                     " ms (the service may still carry it out: look before sending it again)");
    };
    return Receive(true, timedOut, [&](const std::string& text) -> std::optional<int> {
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
          return Fail(kExitServiceError, kServiceErrorMessage);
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

  // Waits for the program list asked for before a command that names a program, and keeps it
  // in `list` without printing it. Nothing else has been sent, and the messages say so.
  int AwaitProgramList(const Expectation& expectation, json& list) {
    const auto timedOut = [&] {
      return Fail(kExitNoAnswer, "the service sent no program list within " +
                                     std::to_string(invocation.timeout.count()) +
                                     " ms, so the ID could not be checked; nothing else was sent");
    };
    return Receive(true, timedOut, [&](const std::string& text) -> std::optional<int> {
      const json message = Velmora::TryParseMessageText(text);
      if (message.is_discarded()) return std::nullopt;
      switch (Classify(expectation, message)) {
        case Verdict::ServiceError:
          return Fail(kExitServiceError, std::string("the service answered the program list with its error message; "
                                                     "nothing else was sent. ") +
                                             kServiceErrorHint);
        case Verdict::Answer:
          list = message.at("details");
          return kExitDone;
        case Verdict::Foreign:
        case Verdict::Progress:
        case Verdict::ProgramStatus:
          return std::nullopt;
      }
      return std::nullopt;
    });
  }

  int Fail(int code, const std::string& message) {
    EndProgressLine();
    out.flush();
    return ReportError(err, invocation.json, code, message);
  }

 private:
  // Feeds every message that arrives to `handle` until it returns an exit code.
  // The framer lives as long as the session, so that a message cut across the end of one
  // wait is whole in the next.
  template <typename TimedOut, typename Handler>
  int Receive(bool bounded, TimedOut timedOut, Handler handle) {
    deadline = Clock::now() + invocation.timeout;
    std::string chunk;
    for (;;) {
      auto wait = std::chrono::milliseconds(60'000);
      if (bounded) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
          EndProgressLine();
          return timedOut();
        }
        wait = std::min(wait, left);
      }
      switch (transport.Read(chunk, wait)) {
        case Transport::ReadStatus::Timeout:
          continue;
        case Transport::ReadStatus::Closed:
          return Fail(kExitNotRunning, "the service closed the connection");
        case Transport::ReadStatus::Data:
          break;
      }
      std::optional<int> code;
      const bool accepted = framer.Feed(chunk, [&](std::string text) {
        // The first message that settles the wait ends it; the whole messages that follow it
        // in the same read came before anything sent next, so they are not looked at.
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
    return Fail(kExitMessageTooLong, "the service sent a message longer than the " +
                                         std::to_string(maxIncomingMessageSize >> 20) +
                                         " MiB that sorvane-cli accepts (at least " + std::to_string(received) +
                                         " bytes); stopped reading");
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
  MessageFramer framer;
  Clock::time_point deadline{};
  bool progressShown = false;
  std::size_t progressLength = 0;
  std::optional<json> programStatus;
};

// Whether `id` names a program of the list reply's details.
// The program list's record of `id`, or null when the list has none.
const json* ListedProgram(const json& details, const std::string& id) {
  const auto programs = details.find("ProgramList");
  if (programs == details.end() || !programs->is_array()) return nullptr;
  const auto found = std::find_if(programs->begin(), programs->end(), [&](const json& program) {
    return program.is_object() && program.value("id", json()) == json(id);
  });
  return found == programs->end() ? nullptr : &*found;
}

// A program has one state, so sleeping an ignored one ends the ignore; the list said it was.
bool IsIgnored(const json& program) {
  const json state = program.value("state", json());
  return state.is_number_integer() && state.get<std::int64_t>() == 4;  // ProgramState::Ignored
}

std::string SentSettings(const Invocation& invocation) {
  auto onOff = [](bool on) { return on ? "on" : "off"; };
  std::string text = std::string("Settings sent: debug logging ") + onOff(invocation.debugLogging) +
                     ", internal reporting " + onOff(invocation.internalReporting) + "\n";
  if (!invocation.debugLogging) {
    text += "A log that is already being written goes on until the service stops.\n";
  }
  return text;
}

// The doctor's questions to the service, put as this run's own subcommand would be: the same
// timeout and the same check of the pipe's server, unless this run was told to skip it.
Doctor::AskService AskServiceAsTheCommandLineWould(const Invocation& invocation, PipeOpener& opener) {
  return [&invocation, &opener](const std::string& pipe, const std::string& subcommand) {
    std::vector<std::string> arguments{"--pipe", pipe, "--timeout", std::to_string(invocation.timeout.count()),
                                       subcommand};
    if (!invocation.verifyServer) arguments.insert(arguments.begin(), "--no-verify");
    std::ostringstream ignoredAnswer;
    std::ostringstream errors;
    Doctor::StateAnswer answer;
    answer.exitCode = RunCli(arguments, opener, ignoredAnswer, errors);
    std::string message = errors.str();
    constexpr std::string_view kPrefix = "sorvane-cli: ";
    if (message.starts_with(kPrefix)) message.erase(0, kPrefix.size());
    while (!message.empty() && message.back() == '\n') message.pop_back();
    answer.message = message.empty() ? "exit code " + std::to_string(answer.exitCode) : message;
    return answer;
  };
}

}  // namespace

int ReportError(std::ostream& err, bool json, int code, const std::string& message) {
  if (json) {
    err << nlohmann::json{{"error", message}, {"exitCode", code}}.dump(-1, ' ', false,
                                                                       nlohmann::json::error_handler_t::replace)
        << "\n";
  } else {
    err << "sorvane-cli: " << message << "\n";
  }
  err.flush();
  return code;
}

int RunCli(const std::vector<std::string>& arguments, PipeOpener& opener, std::ostream& out, std::ostream& err,
           ProgressStyle progressStyle, std::size_t maxIncomingMessageSize, std::string_view version,
           Doctor::Queries* doctorQueries) {
  Invocation invocation;
  try {
    invocation = ParseArguments(arguments);
  } catch (const UsageError& error) {
    // One line of reason and one of where to read on: the whole usage would bury the reason.
    const bool json = AsksForJson(arguments);
    if (json) return ReportError(err, true, kExitUsage, error.what());
    return ReportError(err, false, kExitUsage, std::string(error.what()) + "\n" + UsageHint(error.Subcommand()));
  }
  switch (invocation.subcommand) {
    case Subcommand::Help:
      out << (invocation.helpTopic.empty() ? UsageText() : SubcommandHelp(invocation.helpTopic));
      return kExitDone;
    case Subcommand::Version: {
      const std::string_view shown = version.empty() ? std::string_view("(version unknown)") : version;
      if (invocation.json) {
        out << json{{"program", "sorvane-cli"}, {"version", shown}}.dump(-1, ' ', false, json::error_handler_t::replace)
            << "\n";
      } else {
        out << "sorvane-cli " << shown << "\n";
      }
      return kExitDone;
    }
    case Subcommand::Doctor:
      if (!doctorQueries) return ReportError(err, invocation.json, kExitCannotConnect, "doctor cannot query this system");
      return Doctor::RunDoctor(*doctorQueries, AskServiceAsTheCommandLineWould(invocation, opener), invocation.json,
                               out, err);
    case Subcommand::Command:
    case Subcommand::Settings:
    case Subcommand::SessionChange:
    case Subcommand::Watch:
    case Subcommand::Send:
      break;
  }

  const Request request = BuildRequest(invocation);
  const PipeAccess access = invocation.subcommand == Subcommand::Watch ? PipeAccess::Read : PipeAccess::ReadWrite;
  ConnectResult connection = ConnectToPipe(opener, invocation.pipe, access, invocation.verifyServer,
                                           std::min(invocation.timeout, kConnectWait));
  if (!connection.transport) return ReportError(err, invocation.json, connection.exitCode, connection.message);
  const auto& transport = connection.transport;

  Session session(invocation, *transport, out, err, progressStyle, maxIncomingMessageSize);
  if (invocation.subcommand == Subcommand::Watch) return session.Watch();

  // The service takes any ID: a sleep for one it does not know stays pending until some other
  // program's event acknowledges it, and a lookup answers with an empty record. So the ID is
  // checked against the program list before the command goes out.
  bool sleepsAnIgnoredProgram = false;
  if (invocation.subcommand == Subcommand::Command &&
      Velmora::Describe(invocation.command).arguments != Velmora::CommandArguments::None) {
    Invocation listing = invocation;
    listing.command = Velmora::CommandType::GetProgramList;
    const Request listRequest = BuildRequest(listing);
    if (!transport->Write(listRequest.text + '\0')) {
      return ReportError(err, invocation.json, kExitNotRunning, "the service closed the connection");
    }
    json list;
    const int listed = session.AwaitProgramList(listRequest.expectation, list);
    if (listed != kExitDone) return listed;
    const json* program = ListedProgram(list, invocation.programId);
    if (!program) {
      return ReportError(err, invocation.json, kExitNoSuchProgram,
                         "no program with ID " + json(invocation.programId).dump(-1, ' ', false,
                                                                                   json::error_handler_t::replace) +
                             "; nothing was sent (list shows the IDs)");
    }
    sleepsAnIgnoredProgram = invocation.command == Velmora::CommandType::SleepProgram && IsIgnored(*program);
  }

  if (!transport->Write(request.text + '\0')) {
    return ReportError(err, invocation.json, kExitNotRunning, "the service closed the connection");
  }
  if (invocation.subcommand == Subcommand::Settings) {
    if (invocation.json) out << request.text << "\n";
    else out << SentSettings(invocation);
    out.flush();
  }
  if (request.expectation.kind == Expectation::Kind::None) return kExitDone;
  const int code = session.Await(request.expectation);
  if (code == kExitDone && sleepsAnIgnoredProgram && !invocation.json) {
    out << "The program was ignored; asleep, it no longer is (sorvane-cli ignore " << invocation.programId
        << " ignores it again).\n";
    out.flush();
  }
  return code;
}

}  // namespace Sorvane::Cli
