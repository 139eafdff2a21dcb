// A library that loads but does not export the reactivator entry point.
extern "C" __declspec(dllexport) int SomethingElse() { return 7; }
