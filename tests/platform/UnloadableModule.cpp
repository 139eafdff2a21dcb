// A library that nothing else loads, so that freeing it unloads it.
extern "C" __declspec(dllexport) int UnloadableModuleMarker() { return 1; }
