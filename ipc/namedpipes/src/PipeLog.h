#pragma once

#include "NamedPipeServer.h"
#include "logging/LogCall.h"

#include <cstdint>
#include <exception>
#include <string_view>

namespace Sorvane::Windows::IPC::NamedPipes::v0_1 {
inline constexpr std::string_view kPipeLogCategory = "Sorvane.Windows.IPC.NamedPipes";

// Client ids are printed as pointers, as the handles that once named clients were.
inline const void* AsPointer(ClientId client) noexcept {
  return reinterpret_cast<const void*>(static_cast<std::uintptr_t>(client));
}
}  // namespace Sorvane::Windows::IPC::NamedPipes::v0_1

// PIPE_LOG(Trace, "{}: Broadcasting message", fmt::ptr(this));
#define PIPE_LOG(levelName, ...)                                                   \
  TESSIK_LOG(::Sorvane::Windows::IPC::NamedPipes::v0_1::pipeLogger,                \
             ::Sorvane::Windows::IPC::NamedPipes::v0_1::kPipeLogCategory,          \
             ::Tessik::v0_2::LogLevel::levelName, __VA_ARGS__)

// Whether a line of `levelName` would be written now. For a line repeated once per recipient
// of one message: asked once for all of them, instead of a look at the logger for each.
#define PIPE_LOG_WANTED(levelName)                                                                  \
  ::Tessik::v0_2::LineWanted(::Sorvane::Windows::IPC::NamedPipes::v0_1::pipeLogger,                 \
                             ::Sorvane::Windows::IPC::NamedPipes::v0_1::kPipeLogCategory,           \
                             ::Tessik::v0_2::LogLevel::levelName)

// For the way out of a client, which must go on even when formatting the line runs out of
// memory: the line is lost, the disconnect is not.
#define PIPE_LOG_NOTHROW(levelName, ...)      \
  do {                                        \
    try {                                     \
      PIPE_LOG(levelName, __VA_ARGS__);       \
    } catch (const std::exception&) {         \
    }                                         \
  } while (false)
