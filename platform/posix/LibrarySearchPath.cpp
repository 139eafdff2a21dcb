#include "common/WideText.h"

namespace Sorvane::Platform::Detail {

// The dynamic loader has no per-process search folder to change, and the engine library is
// loaded by its full path anyway; only the record in LibrarySearchPath.cpp remains.
void ApplyLibrarySearchFolder(const WideChar*) {}

}  // namespace Sorvane::Platform::Detail
