#pragma once

// Windows Installer's handles (records, views, databases), which MsiCloseHandle closes. Apart
// from UniqueHandle.h so that only the code that speaks to the installer sees its headers.

#include "platform/win32/UniqueHandle.h"

#include <msi.h>
#include <msiquery.h>

namespace Sorvane::Win32 {

namespace Closing {

inline void MsiHandle(MSIHANDLE handle) noexcept {
  // Installer calls answer with their error instead of setting the thread's.
  const UINT closed = ::MsiCloseHandle(handle);
  SORVANE_RULE(closed == ERROR_SUCCESS, "MsiCloseHandle failed");
}

}  // namespace Closing

// What MsiCreateRecord and the other Msi calls hand their caller. Not the install's own handle,
// which a custom action is lent and never closes.
using UniqueMsiHandle = UniqueResource<MSIHANDLE, 0, Closing::MsiHandle>;

}  // namespace Sorvane::Win32
