#pragma once

// The full path of the running program's own file, as the system loaded it: unlike the
// first command-line argument it does not depend on how, or from which folder, the program
// was started.

#include "common/WideText.h"

namespace Sorvane::Platform {

// Empty when the system cannot tell.
WideString ExecutablePath();

}  // namespace Sorvane::Platform
