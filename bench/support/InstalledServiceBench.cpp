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

bool IsType(std::string_view message, int type) { return IsOfType(type)(message); }

IsOfType::IsOfType(int type) noexcept {
  const int written = std::snprintf(tail, sizeof tail, "\"messageType\":%d}", type);
  length = written > 0 ? static_cast<std::size_t>(written) : 0;
}

bool IsOfType::operator()(std::string_view message) const noexcept {
  return length > 0 && message.ends_with(std::string_view(tail, length));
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
