// A library that no program asks for on purpose: the library-search tests plant copies of it
// where a bare-name load must not look, and the stand-ins of the engine and the reactivator
// library that import it look for it where a library's dependency must not be taken from.

#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

extern "C" __declspec(dllexport) int SorvanePlantedMark() { return 1; }
