#pragma once

#include "NamedPipeServer.h"
#include "logging/LogCall.h"

#include <string_view>

namespace Sorvane::Windows::IPC::NamedPipes::v0_1 {
inline constexpr std::string_view kPipeLogCategory = "Sorvane.Windows.IPC.NamedPipes";
}

// PIPE_LOG(Trace, "{}: Broadcasting message", fmt::ptr(this));
#define PIPE_LOG(levelName, ...)                                                   \
  TESSIK_LOG(::Sorvane::Windows::IPC::NamedPipes::v0_1::pipeLogger,                \
             ::Sorvane::Windows::IPC::NamedPipes::v0_1::kPipeLogCategory,          \
             ::Tessik::v0_2::LogLevel::levelName, __VA_ARGS__)
