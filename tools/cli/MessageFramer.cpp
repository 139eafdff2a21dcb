#include "tools/cli/MessageFramer.h"

namespace Sorvane::Cli {

std::vector<std::string> MessageFramer::Feed(std::string_view chunk) {
  std::vector<std::string> messages;
  for (auto end = chunk.find('\0'); end != std::string_view::npos; end = chunk.find('\0')) {
    pending_.append(chunk.substr(0, end));
    messages.push_back(std::move(pending_));
    pending_.clear();
    chunk.remove_prefix(end + 1);
  }
  pending_.append(chunk);
  return messages;
}

}  // namespace Sorvane::Cli
