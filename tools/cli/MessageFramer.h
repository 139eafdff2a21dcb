#pragma once

// Cuts the incoming byte stream into messages: each message ends at one zero byte, and a
// read may carry part of a message, or several.

#include <string>
#include <string_view>
#include <vector>

namespace Sorvane::Cli {

class MessageFramer {
 public:
  // The messages completed by `chunk`, in order; the bytes after the last zero byte wait
  // for the next chunk.
  std::vector<std::string> Feed(std::string_view chunk);

  // Bytes of a message whose terminator has not arrived yet.
  std::size_t PendingSize() const { return pending_.size(); }

 private:
  std::string pending_;
};

}  // namespace Sorvane::Cli
