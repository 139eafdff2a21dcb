#include "InstalledServiceBench.h"

#include "ServiceHarness.h"
#include "tools/servicecheck/ServicePipeCheck.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>

namespace Sorvane::Bench {

using namespace std::chrono_literals;

std::string Command(int command) {
  return nlohmann::json{{"messageType", 1}, {"details", {{"command", command}, {"programID", ""}, {"ignore", false}}}}
      .dump();
}

bool IsType(std::string_view message, int type) {
  char tail[32];
  const int length = std::snprintf(tail, sizeof tail, "\"messageType\":%d}", type);
  return length > 0 && message.size() >= static_cast<std::size_t>(length) &&
         message.substr(message.size() - static_cast<std::size_t>(length)) == std::string_view(tail, length);
}

std::unique_ptr<BenchClient> ConnectToService(std::chrono::milliseconds wait) {
  auto client = BenchClient::Connect(E2e::kPipeName, GENERIC_READ | GENERIC_WRITE, wait);
  if (client && Sorvane::ServiceCheck::CheckPipeServer(client->Pipe(), E2e::kServiceName).verdict !=
                    Sorvane::ServiceCheck::Verdict::TheService) {
    return nullptr;
  }
  return client;
}

std::string InstallAndStartService() {
  E2e::RunScript(L"uninstall-service.cmd");
  if (E2e::RunScript(L"install-service.cmd") != std::optional<DWORD>(0)) return "install failed";
  if (!E2e::StartInstalledService()) return "start failed";
  const auto status = E2e::WaitForState(SERVICE_RUNNING, 30s);
  if (!status || status->dwCurrentState != SERVICE_RUNNING) return "the service did not reach RUNNING";
  return {};
}

}  // namespace Sorvane::Bench
