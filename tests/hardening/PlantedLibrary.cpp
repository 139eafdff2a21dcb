// A library that no program asks for on purpose: the library-search test plants copies of it
// where a bare-name load must not look.

#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
