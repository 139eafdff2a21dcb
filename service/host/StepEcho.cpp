#include "service/host/StepEcho.h"

#include <cstdio>

namespace Sorvane::ServiceHost {

StepEcho ConsoleEcho(const char* prefix) {
  return [prefix](StepLine kind, const std::string& line) {
    // The install script sends the standard output away and keeps the error: what it must
    // not hide goes there.
    std::fprintf(kind == StepLine::Did ? stdout : stderr, "%s%s\n", prefix, line.c_str());
  };
}

}  // namespace Sorvane::ServiceHost
