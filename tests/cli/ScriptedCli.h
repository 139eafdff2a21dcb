#pragma once

// Runs of sorvane-cli's core over a scripted transport and opener, and the messages the
// scripts are made of: shared by the tests of reply matching and of whole runs.

#include "tests/support/ProtocolMessages.h"
#include "tests/support/Waiting.h"
#include "tools/cli/CliOptions.h"
#include "tools/cli/CliRender.h"
#include "tools/cli/CliRequest.h"
#include "tools/cli/CliSession.h"
#include "tools/cli/OpenedPipe.h"
#include "tools/cli/ReplyMatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>

namespace Sorvane::Cli::Testing {

using Sorvane::Cli::OpenAttempt;

inline constexpr const char* kSleepAck = R"({"details":{"command":3,"ignore":false,"programID":"Empty"},"messageType":4})";
inline constexpr const char* kScanAck = R"({"details":{"command":1,"ignore":false,"programID":"Empty"},"messageType":4})";
inline constexpr const char* kSessionAck = R"({"details":2,"messageType":4})";
inline constexpr const char* kProgress = R"({"details":{"description":"Registry","progress":40,"state":1},"messageType":5})";
inline constexpr const char* kStatusEvent =
    R"({"details":{"fullProgramInfo":{},"programStatus":{"programID":"P1","state":1,"subState":0}},"messageType":9})";
inline constexpr const char* kList = R"({"details":{"ProgramList":[]},"messageType":6})";
inline constexpr const char* kError = R"({"details":"Empty","messageType":13})";
inline constexpr const char* kStateReply = R"({"details":13,"messageType":12})";
// The program list that a command naming a program asks for first, and what it writes for it.
inline constexpr const char* kListWithP1 =
    R"({"details":{"ProgramList":[{"iconPath":"","id":"P0","impactValues":[0,0,0],"state":0,"subState":0,"title":"Zero"},)"
    R"({"iconPath":"","id":"P1","impactValues":[1,2,3],"state":0,"subState":0,"title":"One"}]},"messageType":6})";
inline const std::string kListRequest =
    std::string(R"({"details":{"command":5,"ignore":false,"programID":""},"messageType":1})") + '\0';

// Hands out the chunks it was given, then either reports the connection closed or lets
// every wait run out.
class ScriptedTransport : public Transport {
 public:
  ScriptedTransport(std::deque<std::string> script, bool closeWhenDone, std::shared_ptr<std::string> sink)
      : chunks(std::move(script)), closeAtEnd(closeWhenDone), written(std::move(sink)) {}
  bool Write(const std::string& bytes) override {
    *written += bytes;
    return true;
  }
  ReadStatus Read(std::string& chunk, std::chrono::milliseconds timeout) override {
    if (chunks.empty()) {
      if (closeAtEnd) return ReadStatus::Closed;
      // A silent server: the read lasts its whole timeout, as on a real pipe.
      Sorvane::Testing::GiveAnythingMoreTimeToArrive(timeout);
      return ReadStatus::Timeout;
    }
    chunk = chunks.front();
    chunks.pop_front();
    return ReadStatus::Data;
  }

 private:
  std::deque<std::string> chunks;
  bool closeAtEnd;
  std::shared_ptr<std::string> written;
};

inline std::string Framed(std::initializer_list<std::string> messages) {
  std::string bytes;
  for (const auto& m : messages) bytes += m + std::string(1, '\0');
  return bytes;
}

struct RunResult {
  int code;
  std::string out;
  std::string err;
  std::string written;
  std::string pipe;
  bool verifyServer = false;
};

// Opens as `answer` says for each attempt, and records what each attempt asked for.
class ScriptedOpener : public PipeOpener {
 public:
  using Outcome = OpenAttempt::Outcome;
  struct Asked {
    std::string pipe;
    PipeAccess access;
    bool verifyServer;
  };
  using Answer = std::function<OpenAttempt(const Asked& asked, std::size_t attempt)>;
  explicit ScriptedOpener(Answer script) : answer(std::move(script)) {}

  OpenAttempt Open(const std::string& pipe, PipeAccess access, bool verifyServer) override {
    asked.push_back({pipe, access, verifyServer});
    return answer(asked.back(), asked.size() - 1);
  }
  void Pause(const std::string&, Outcome after, std::chrono::milliseconds most) override {
    EXPECT_TRUE(after == Outcome::NotFound || after == Outcome::Busy) << "paused after " << static_cast<int>(after);
    EXPECT_GT(most.count(), 0);
    // Waits as the system's pause does, so that a run ends by its deadline, not by a count.
    std::this_thread::sleep_for(most);
    ++pauses;
  }

  std::vector<Asked> asked;
  int pauses = 0;

 private:
  Answer answer;
};

inline OpenAttempt Attempt(OpenAttempt::Outcome outcome, std::uint32_t error = 0, std::string reason = "") {
  return {outcome, nullptr, error, std::move(reason)};
}

inline OpenAttempt Opened(std::unique_ptr<Transport> transport) {
  return {OpenAttempt::Outcome::Opened, std::move(transport), 0, {}};
}

// `distrust`: what an opener that checks the server reports, as if an impostor served the pipe.
inline RunResult RunScripted(const std::vector<std::string>& arguments, std::deque<std::string> chunks,
                      bool closeAtEnd = false, bool serviceRunning = true, const std::string& distrust = "",
                      ProgressStyle progressStyle = ProgressStyle::LiveBar) {
  auto written = std::make_shared<std::string>();
  ScriptedOpener opener([&](const ScriptedOpener::Asked& asked, std::size_t) {
    if (!serviceRunning) return Attempt(OpenAttempt::Outcome::NotFound);
    if (asked.verifyServer && !distrust.empty()) return Attempt(OpenAttempt::Outcome::NotTheService, 0, distrust);
    return Opened(std::make_unique<ScriptedTransport>(std::move(chunks), closeAtEnd, written));
  });
  std::ostringstream out;
  std::ostringstream err;
  RunResult result{};
  result.code = RunCli(arguments, opener, out, err, progressStyle);
  result.out = out.str();
  result.err = err.str();
  result.written = *written;
  if (!opener.asked.empty()) {
    result.pipe = opener.asked.back().pipe;
    result.verifyServer = opener.asked.back().verifyServer;
  }
  return result;
}

}  // namespace Sorvane::Cli::Testing
