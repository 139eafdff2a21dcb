#include "Win32PipeApi.h"

namespace Sorvane::Windows::IPC::NamedPipes::v0_1 {

Win32PipeApi& PipeApi() noexcept {
  static Win32PipeApi api;
  return api;
}

}  // namespace Sorvane::Windows::IPC::NamedPipes::v0_1
