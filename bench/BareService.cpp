// The floor for the service's idle memory (bench/idle-memory): a service that registers,
// reports RUNNING and waits for the stop control, with nothing else loaded.
#include "platform/win32/UniqueHandle.h"

#include <windows.h>

namespace {
Sorvane::Win32::UniqueHandle g_stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
SERVICE_STATUS g_status{SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, SERVICE_ACCEPT_STOP, NO_ERROR, 0, 0, 0};

DWORD WINAPI Control(DWORD control, DWORD, void*, void*) {
  if (control == SERVICE_CONTROL_STOP) SetEvent(g_stop.Get());
  return NO_ERROR;
}

void WINAPI Main(DWORD, wchar_t**) {
  const SERVICE_STATUS_HANDLE status = RegisterServiceCtrlHandlerExW(L"", Control, nullptr);
  SetServiceStatus(status, &g_status);
  WaitForSingleObject(g_stop.Get(), INFINITE);
  g_status.dwCurrentState = SERVICE_STOPPED;
  SetServiceStatus(status, &g_status);
}
}  // namespace

int wmain() {
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(L""), Main}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
