// The owner types of Windows handles.

#include "platform/win32/UniqueHandle.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>

namespace {

// A kind of handle whose close fails and says why, as CloseHandle does on a handle that is no
// longer valid: the close writes the thread's last error.
struct CloseSettingAnErrorTraits {
  using Type = int;
  static Type Empty() noexcept { return 0; }
  static void Close(Type) noexcept {
    ++closes;
    SetLastError(ERROR_INVALID_HANDLE);
  }
  static inline int closes = 0;
};
using Owner = Sorvane::Win32::UniqueResource<CloseSettingAnErrorTraits>;

struct ReplacingCase {
  const char* name;
  std::function<void(Owner&)> replace;
};

void PrintTo(const ReplacingCase& c, std::ostream* out) { *out << c.name; }

class ReplacingAnOwnedHandleTest : public testing::TestWithParam<ReplacingCase> {};

// A caller hands over what a call returned and asks for the call's error only then:
//   pipe.Reset(CreateFileW(...)); return pipe ? 0 : GetLastError();
// The error it reads must be the call's, not that of closing the handle the owner held before.
TEST_P(ReplacingAnOwnedHandleTest, KeepsTheCallersLastErrorAcrossTheClose) {
  CloseSettingAnErrorTraits::closes = 0;
  Owner owner(7);
  SetLastError(ERROR_FILE_NOT_FOUND);
  GetParam().replace(owner);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(CloseSettingAnErrorTraits::closes, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ReplacingAnOwnedHandleTest,
    testing::Values(ReplacingCase{"ResetToAnotherValue", [](Owner& owner) { owner.Reset(8); }},
                    ReplacingCase{"ResetToEmpty", [](Owner& owner) { owner.Reset(); }},
                    ReplacingCase{"MoveAssignment", [](Owner& owner) { owner = Owner(8); }}),
    [](const testing::TestParamInfo<ReplacingCase>& c) { return c.param.name; });

}  // namespace
