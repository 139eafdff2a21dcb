#include "tools/cli/OpenedPipe.h"

#include "tools/cli/CliOptions.h"

#include <algorithm>

namespace Sorvane::Cli {
namespace {

constexpr std::string_view kPipeDevice = R"(\Device\NamedPipe\)";
constexpr std::string_view kLocalPipePrefix = R"(\\.\pipe\)";
static_assert(std::string_view(kServicePipe).starts_with(kLocalPipePrefix));
// The service's pipe as the pipe file system knows it.
constexpr std::string_view kServicePipeName = std::string_view(kServicePipe).substr(kLocalPipePrefix.size());

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

}  // namespace

OpenedPipe IdentifyOpenedPipe(std::string_view objectName) {
  if (objectName.size() < kPipeDevice.size() ||
      !EqualIgnoringAsciiCase(objectName.substr(0, kPipeDevice.size()), kPipeDevice)) {
    return OpenedPipe::CannotTell;
  }
  const std::string_view name = objectName.substr(kPipeDevice.size());
  if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return OpenedPipe::CannotTell;
  }
  return EqualIgnoringAsciiCase(name, kServicePipeName) ? OpenedPipe::TheServicePipe : OpenedPipe::AnotherLocalPipe;
}

}  // namespace Sorvane::Cli
