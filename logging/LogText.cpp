#include "logging/LogText.h"

#include <fmt/format.h>

namespace Sorvane {

std::string LoggedText(std::string_view text) {
  if (text.size() <= kLoggedTextLimit) {
    return std::string(text);
  }
  // A cut inside a multi-byte character would leave an invalid sequence in the file. A
  // character has at most three bytes after its first; more in a row are not text anyway.
  std::size_t head = kLoggedTextLimit;
  for (int back = 0; back < 3 && (static_cast<unsigned char>(text[head]) & 0xC0) == 0x80; ++back) {
    --head;
  }
  return fmt::format("{}... ({} bytes)", text.substr(0, head), text.size());
}

}  // namespace Sorvane
