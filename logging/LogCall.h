#pragma once

// One log call: copy the reference, ask IsEnabled, and only then evaluate the arguments
// and format. A macro, because the arguments must stay unevaluated when the answer is no.

#include "logging/Logger.h"

#include <fmt/format.h>

#if defined(_MSC_VER)
#define TESSIK_FUNCTION_SIGNATURE __FUNCSIG__
#else
#define TESSIK_FUNCTION_SIGNATURE __PRETTY_FUNCTION__
#endif

namespace Tessik::v0_2 {
// Whether `slot`'s logger, if any, would write a line of `category` and `level` now. For a line
// repeated many times in one go: asked once for all of them.
inline bool LineWanted(const std::shared_ptr<Logger>& slot, std::string_view category, LogLevel level) {
  const std::shared_ptr<Logger> logger = slot;
  return logger != nullptr && logger->IsEnabled(category, level);
}
}  // namespace Tessik::v0_2

// The copy's name is one no caller uses, so that it shadows nothing at the call site and
// `loggerSlot` can never name the copy itself.
#define TESSIK_LOG(loggerSlot, category, level, ...)                                           \
  do {                                                                                         \
    if (const std::shared_ptr<::Tessik::v0_2::Logger> tessikLogCallLogger = (loggerSlot)) {    \
      if (tessikLogCallLogger->IsEnabled((category), (level))) {                               \
        tessikLogCallLogger->Log(                                                              \
            (category), (level),                                                               \
            ::Tessik::v0_2::SourceLocation{static_cast<std::uint32_t>(__LINE__), __FILE__,     \
                                           TESSIK_FUNCTION_SIGNATURE},                         \
            ::fmt::format(__VA_ARGS__));                                                       \
      }                                                                                        \
    }                                                                                          \
  } while (false)

namespace Sorvane {
inline constexpr std::string_view kServiceLogCategory = "Sorvane Service";
}

// Service code: SERVICE_LOG(Info, "[Command] {}", text);
#define SERVICE_LOG(levelName, ...) \
  TESSIK_LOG(g_logger, ::Sorvane::kServiceLogCategory, ::Tessik::v0_2::LogLevel::levelName, __VA_ARGS__)
