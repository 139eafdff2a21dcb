#pragma once

// The logging interface that every part of the service logs through.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace Tessik::v0_2 {

enum class LogLevel : std::int32_t {
  Error = 0,
  Warning = 1,
  Info = 2,
  Trace = 3,
  Debug = 4,
};

struct SourceLocation {
  std::uint32_t line = 0;
  std::string_view file;
  std::string_view function;
};

class Logger {
 public:
  virtual ~Logger() = default;
  virtual bool IsEnabled(std::string_view category, LogLevel level) = 0;
  virtual void Log(std::string_view category, LogLevel level, const SourceLocation& location,
                   std::string message) = 0;
};

}  // namespace Tessik::v0_2

// The service code's logger, category "Sorvane Service". Empty until the service object
// creates the file logger; released last at process exit.
extern std::shared_ptr<Tessik::v0_2::Logger> g_logger;
