// Clients that send what no well-behaved client would, against the installed service: the
// service answers them as bad messages, keeps serving everyone, and keeps its log bounded.

#include "ServiceFixtures.h"
#include "ServiceHarness.h"
#include "ZeroByteFlood.h"

#include <gtest/gtest.h>
#include <psapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace E2e;
namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1024 * 1024;

// The most memory the service process has held since it started.
std::optional<std::uint64_t> PeakMemory(DWORD processId) {
  UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, processId));
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof(counters);
  if (!process || !GetProcessMemoryInfo(process.Get(), &counters, sizeof(counters))) return std::nullopt;
  return std::max<std::uint64_t>(counters.PeakWorkingSetSize, counters.PeakPagefileUsage);
}

int MessageTypeOf(const std::string& message) {
  return Json::parse(message, nullptr, false).value("messageType", 0);
}

bool IsStatusReply(const std::string& message) {
  return Json::parse(message, nullptr, false).value("messageType", 0) == static_cast<int>(MessageType::Status);
}

bool WaitUntilFlooded(const Sorvane::Testing::ZeroByteFlood& flood, std::size_t bytes) {
  const auto giveUpAt = std::chrono::steady_clock::now() + 120s;
  while (flood.BytesWritten() < bytes) {
    if (!flood.Flooding() || std::chrono::steady_clock::now() >= giveUpAt) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Past the nesting limit a message is bad JSON: the service answers it with the error, holds
// no more memory than for the text itself, and the sender and everyone else are served on.
TEST_F(RunningServiceTest, DeeplyNestedMessagesAreAnsweredWithTheErrorAndEveryoneIsServedOn) {
  const std::string deep =
      R"({"details":)" + std::string(100'000, '[') + std::string(100'000, ']') + R"(,"messageType":7})";
  ASSERT_TRUE(first->Send(deep));
  ExpectBothReceive(kErrorReply);
  ASSERT_TRUE(first->Send(CommandText(CommandType::GetStatus)));
  for (PipeClient* client : {first.get(), second.get()}) {
    const auto reply = client->Next();
    ASSERT_TRUE(reply);
    EXPECT_TRUE(IsStatusReply(*reply)) << reply->substr(0, 200);
  }
  ASSERT_TRUE(second->Send(CommandText(CommandType::StopScan)));
  ExpectBothReceive(Acknowledgement(CommandType::StopScan));

  // A million brackets cost about the text's own size, not a hundred times it.
  const auto before = PeakMemory(serviceProcessId);
  ASSERT_TRUE(first->Send(std::string(1'000'000, '[')));
  ExpectBothReceive(kErrorReply);
  ExpectNothingBeforeTheNextReply();
  const auto after = PeakMemory(serviceProcessId);
  if (before && after) {
    std::cout << "service peak memory: " << *before << " bytes before, " << *after << " after\n";
    EXPECT_LT(*after - *before, 30 * kMiB) << "peak before " << *before << ", after " << *after;
  } else {
    ADD_FAILURE() << "the service's memory cannot be read";
  }
}

// A client that writes zero bytes without end, each an empty message that the service answers
// with its error reply, while reading what it is sent: another client is answered throughout,
// the service holds no more than it did, and a stop ends while the flood goes on.
TEST_F(RunningServiceTest, AClientThatNeverStopsWritingHoldsUpNeitherAnotherClientNorTheStop) {
  first.reset();  // every error reply goes to every client; one reader is enough
  ASSERT_TRUE(second->Send(CommandText(CommandType::GetCurrentState)));
  const auto state = second->Next();
  ASSERT_TRUE(state && MessageTypeOf(*state) == static_cast<int>(MessageType::CurrentState));
  const auto before = PeakMemory(serviceProcessId);
  ASSERT_TRUE(before);

  const auto flooder = Sorvane::Testing::OverlappedPipeClient::Connect(kPipeName);
  ASSERT_TRUE(flooder);
  // Longer than any stop takes on a loaded machine: a flood that reaches it outlasted the stop.
  Sorvane::Testing::ZeroByteFlood flood(*flooder, 240s);
  // Past what the pipe's buffer takes: the service is reading the flood.
  ASSERT_TRUE(WaitUntilFlooded(flood, 128 * 1024));

  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(second->Send(CommandText(CommandType::GetCurrentState)));
    const auto answered = second->NextUntil([](const std::string& message) { return message != kErrorReply; }, 120s);
    if (!answered) {
      ADD_FAILURE() << "round " << round << " went unanswered";
      break;  // the stop is still to be tried
    }
    EXPECT_EQ(answered->back(), *state);
    EXPECT_TRUE(flood.Flooding()) << "round " << round << " was answered only once the flood was over";
  }
  const auto during = PeakMemory(serviceProcessId);
  ASSERT_TRUE(during);
  std::cout << "service peak memory: " << *before / kMiB << " MiB before the flood, " << *during / kMiB
            << " MiB after " << flood.BytesWritten() / 1024 << " KiB of it\n";
  EXPECT_LT(*during, *before + 32 * kMiB) << "the flood's answers were held in the service's memory";

  const auto stopAsked = std::chrono::steady_clock::now();
  SERVICE_STATUS status{};
  ASSERT_TRUE(SendControl(SERVICE_CONTROL_STOP, &status)) << GetLastError();
  const auto stopped = WaitForState(SERVICE_STOPPED, kProcessDeadline);
  ASSERT_TRUE(stopped && stopped->dwCurrentState == SERVICE_STOPPED);
  const auto stopTook = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopAsked);
  EXPECT_EQ(flood.Stop(), Sorvane::Testing::ZeroByteFlood::Ended::CutOff)
      << "the stop ended only once the flood was over";
  std::cout << "stop under the flood: " << stopTook.count() << " ms\n";
}

// A program that opens connections until the service's memory runs out finds the pipe busy
// once 255 clients are connected (the pipe's own limit would let a 256th in, under Wine too),
// and the client past them is let in when one leaves.
TEST_F(RunningServiceTest, PastTheBoundOfClientsAtOnceTheNextFindsThePipeBusyUntilOneLeaves) {
  using Sorvane::Testing::OverlappedPipeClient;
  constexpr int kBound = 255;
  std::vector<std::unique_ptr<OverlappedPipeClient>> more;
  for (int i = 2; i < kBound; ++i) {  // `first` and `second` are connected already
    auto client = OverlappedPipeClient::Connect(kPipeName);
    ASSERT_TRUE(client) << "client " << i + 1 << " of " << kBound;
    more.push_back(std::move(client));
  }
  // The last of them is served: every reply goes to every client.
  ASSERT_TRUE(second->Send(CommandText(CommandType::GetCurrentState)));
  const auto state = more.back()->Next();
  ASSERT_TRUE(state && MessageTypeOf(*state) == static_cast<int>(MessageType::CurrentState));

  OverlappedPipeClient past;
  EXPECT_EQ(past.TryOpen(kPipeName), static_cast<DWORD>(ERROR_PIPE_BUSY));
  EXPECT_FALSE(past.Open(kPipeName, 1s)) << "a client past the bound got in";

  more.front()->Close();
  ASSERT_TRUE(past.Open(kPipeName, 30s)) << "the place of the client that left was not given back";
  ASSERT_TRUE(past.Send(CommandText(CommandType::GetCurrentState)));
  const auto answered = past.NextUntil(
      [](const std::string& message) { return MessageTypeOf(message) == static_cast<int>(MessageType::CurrentState); },
      30s);
  EXPECT_TRUE(answered);
}

std::vector<std::string> LogFileNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("sorvane-service-log-", 0) == 0 && name.size() == 43) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Debug logging on, and a client that makes the service log as much as it can: the log goes
// on in a new file at 16 MiB, and of all files of the name pattern only the newest 8 stay.
TEST_F(RunningServiceTest, TheLogRollsOverAndKeepsOnlyItsNewestFiles) {
  const fs::path logFolder = fs::path(BinFolder()) / "LOG";
  std::vector<std::string> old;
  for (int i = 1; i <= 10; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "sorvane-service-log-2001-01-01-00-00-%02d.log", i);
    old.push_back(name);
    std::ofstream(logFolder / name) << "an earlier start\n";
  }
  std::ofstream(logFolder / "notes.txt") << "not a log file\n";

  ASSERT_TRUE(first->Send(R"({"details":{"debugLogging":true,"internalReporting":false},"messageType":3})"));
  // An unknown command is only logged, with its program ID cut to 1 KiB: about 1.1 KiB of log
  // for each, and no reply to read.
  const std::string logged = CommandTextWithNumber(99, std::string(5000, 'x'));
  std::string batch;
  for (int i = 0; i < 400; ++i) batch += logged + '\0';
  batch.pop_back();
  const int batches = 40;  // about 17.6 MiB of log
  for (int i = 0; i < batches; ++i) ASSERT_TRUE(first->Send(batch)) << "batch " << i;
  ASSERT_TRUE(first->Send(CommandText(CommandType::StopScan)));
  EXPECT_EQ(first->Next(120s), std::optional<std::string>(Acknowledgement(CommandType::StopScan)));

  const std::vector<std::string> names = LogFileNames(logFolder);
  ASSERT_EQ(names.size(), 8u);
  // Two files of this start, after the newest six of the earlier ones.
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 6),
            std::vector<std::string>(old.begin() + 4, old.end()));
  EXPECT_GT(names[6], old.back());
  EXPECT_GT(names[7], names[6]);
  const std::uint64_t full = fs::file_size(logFolder / names[6]);
  EXPECT_LE(full, 16 * kMiB);
  EXPECT_GT(full, 15 * kMiB);
  EXPECT_GT(fs::file_size(logFolder / names[7]), 0u);
  EXPECT_TRUE(fs::exists(logFolder / "notes.txt"));
}

}  // namespace
