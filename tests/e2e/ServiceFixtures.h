#pragma once

// The service installed by its own install script, and running with two pipe clients
// connected: what most end-to-end tests start from.

#include "ServiceHarness.h"
#include "tests/support/ProtocolMessages.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

namespace E2e {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using Sorvane::Testing::Acknowledgement;
using Sorvane::Testing::CommandText;
using Sorvane::Testing::CommandTextWithNumber;
using Sorvane::Testing::kErrorReply;
using Velmora::CommandType;
using Velmora::MessageType;

inline constexpr const wchar_t* kServiceImage = Sorvane::SystemNames::kServiceProgram;

inline void Uninstall() {
  RunScript(L"uninstall-service.cmd");
}

// Installs with the install script; stops and removes everything again on every path.
class InstalledServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Uninstall();  // whatever an aborted earlier run left behind
    ASSERT_EQ(RunScript(L"install-service.cmd"), std::optional<DWORD>(0));
  }
  void TearDown() override {
    Uninstall();
    EXPECT_FALSE(OpenInstalledService()) << "the service is still installed";
  }
};

class RunningServiceTest : public InstalledServiceTest {
 protected:
  void SetUp() override {
    InstalledServiceTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(StartInstalledService()) << GetLastError();
    auto status = WaitForState(SERVICE_RUNNING, kProcessDeadline);
    ASSERT_TRUE(status && status->dwCurrentState == SERVICE_RUNNING);
    serviceProcessId = status->dwProcessId;
    first = PipeClient::Connect(10s);
    second = PipeClient::Connect(10s);
    ASSERT_TRUE(first && second);
  }

  // Both clients see exactly `expected` next: a command from one is answered to all.
  void ExpectBothReceive(const std::string& expected) {
    EXPECT_EQ(first->Next(), std::optional<std::string>(expected));
    EXPECT_EQ(second->Next(), std::optional<std::string>(expected));
  }

  // Nothing else was sent in between: the acknowledgement of a fresh "Stop Scan" comes next.
  void ExpectNothingBeforeTheNextReply() {
    ASSERT_TRUE(first->Send(CommandText(CommandType::StopScan)));
    ExpectBothReceive(Acknowledgement(CommandType::StopScan));
  }

  DWORD serviceProcessId = 0;
  std::unique_ptr<PipeClient> first;
  std::unique_ptr<PipeClient> second;
};

}  // namespace E2e
