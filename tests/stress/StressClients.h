#pragma once

// What the stress cases and the soak share: the requests they send and how a client waits
// for one kind of answer amid everyone else's traffic (every message goes to every client).

#include "OverlappedPipeClient.h"
#include "ServiceHarness.h"
#include "tests/support/ProtocolMessages.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace Stress {

using namespace std::chrono_literals;
using Sorvane::Testing::OverlappedPipeClient;

using Sorvane::Testing::CommandText;
using Sorvane::Testing::kErrorReply;
using Velmora::CommandType;
using Velmora::MessageType;

inline bool IsReplyOfKind(const std::string& message, MessageType kind) {
  const std::string tail = ",\"messageType\":" + std::to_string(static_cast<int>(kind)) + "}";
  return message.size() >= tail.size() && message.compare(message.size() - tail.size(), tail.size(), tail) == 0;
}

// A client of the service's pipe; retries while it is busy or not there yet.
inline std::unique_ptr<OverlappedPipeClient> Connect(DWORD access = GENERIC_READ | GENERIC_WRITE,
                                                     std::chrono::milliseconds timeout = 10s) {
  return OverlappedPipeClient::Connect(E2e::kPipeName, access, timeout);
}

// Whether a message satisfying `wanted` came within `timeout`, skipping others' traffic.
template <typename Wanted>
bool AwaitMessage(OverlappedPipeClient& client, Wanted wanted, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto message = client.Next(left);
    if (!message) return false;
    if (wanted(*message)) return true;
  }
}

// Whether a message of `kind` came within `timeout`.
inline bool AwaitReplyOfKind(OverlappedPipeClient& client, MessageType kind, std::chrono::milliseconds timeout = 10s) {
  return AwaitMessage(client, [kind](const std::string& message) { return IsReplyOfKind(message, kind); }, timeout);
}

// One request of "Get Current State" and its answer.
inline bool RoundTrip(OverlappedPipeClient& client, std::chrono::milliseconds timeout = 10s) {
  return client.Send(CommandText(CommandType::GetCurrentState)) && AwaitReplyOfKind(client, MessageType::CurrentState, timeout);
}

// Whether `listener` is among the clients that every reply goes to: `asker` sends a "Stop
// Scan", which changes nothing while no scan runs and is acknowledged to every client, and
// both wait for the acknowledgement, so that neither has it pending afterwards.
inline bool Registered(OverlappedPipeClient& asker, OverlappedPipeClient& listener) {
  if (!asker.Send(CommandText(CommandType::StopScan)) || !AwaitReplyOfKind(listener, MessageType::Acknowledgement)) return false;
  return &asker == &listener || AwaitReplyOfKind(asker, MessageType::Acknowledgement);
}

// The `index`th of an endless run of messages the service must answer with the error
// reply: every other one random bytes behind one that no JSON document starts with, the
// rest invalid UTF-8, wrong types, numbers out of range and cut-off documents in turn.
inline std::string MalformedMessage(std::mt19937& random, int index) {
  if (index % 2 == 0) {
    std::string message = "\x01";
    const std::size_t length = random() % 300;
    for (std::size_t b = 0; b < length; ++b) message.push_back(static_cast<char>(1 + random() % 255));
    return message;
  }
  static const std::vector<std::string> fixed = {
      "{\"details\":{\"command\":7,\"ignore\":false,\"programID\":\"\xff\xfe\"},\"messageType\":1}",
      "{\"details\":{\"command\":7,\"ignore\":false,\"programID\":\"\xc3\x28\"},\"messageType\":1}",
      "{\"details\":\"\xed\xa0\x80\",\"messageType\":1}",
      "\xc3\x28{\"messageType\":1}",
      R"({"details":{"command":"7","ignore":false,"programID":""},"messageType":1})",
      R"({"details":{"command":7,"ignore":"no","programID":""},"messageType":1})",
      R"({"details":{"command":7,"ignore":false,"programID":7},"messageType":1})",
      R"({"details":{"command":7,"ignore":false,"programID":""},"messageType":"1"})",
      R"({"details":{"command":7,"ignore":false,"programID":""},"messageType":true})",
      R"({"details":[1,2,3],"messageType":1})",
      R"({"details":{"debugLogging":"yes","internalReporting":false},"messageType":3})",
      R"([{"details":null,"messageType":2}])",
      R"({"details":{"command":1e400,"ignore":false,"programID":""},"messageType":1})",
      R"({"details":{"command":7,"ignore":false,"programID":""},"messageType":-1e999})",
      R"({"details":{"command":7,"ignore":false,"programID":123456789012345678901234567890},"messageType":1})",
      R"({"details":{"command":7,"ignore":false,"programID":""},"messageType":1)",
  };
  return fixed[static_cast<std::size_t>(index / 2) % fixed.size()];
}

}  // namespace Stress
