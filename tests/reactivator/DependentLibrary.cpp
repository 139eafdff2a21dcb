// Stands in for the reactivator library in one launcher test: it imports a library by name
// that lies in none of the folders the launcher loads from, and reports a started program
// without starting one.

#include <cstdint>

extern "C" __declspec(dllimport) int SorvanePlantedMark();

extern "C" __declspec(dllexport) bool AutoReactivatorRunProgram(const wchar_t*, std::int32_t) {
  return SorvanePlantedMark() == 1;
}
