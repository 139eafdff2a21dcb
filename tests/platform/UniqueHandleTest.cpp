// The owner types of Windows handles.

#include "platform/win32/UniqueHandle.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace Sorvane::Win32;

// A kind of handle whose close fails and says why, as CloseHandle does on a handle that is no
// longer valid: the close writes the thread's last error.
int closes = 0;
void CloseSettingAnError(int) noexcept {
  ++closes;
  SetLastError(ERROR_INVALID_HANDLE);
}
using Owner = UniqueResource<int, 0, CloseSettingAnError>;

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
  closes = 0;
  Owner owner(7);
  SetLastError(ERROR_FILE_NOT_FOUND);
  GetParam().replace(owner);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(closes, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ReplacingAnOwnedHandleTest,
    testing::Values(ReplacingCase{"ResetToAnotherValue", [](Owner& owner) { owner.Reset(8); }},
                    ReplacingCase{"ResetToEmpty", [](Owner& owner) { owner.Reset(); }},
                    ReplacingCase{"MoveAssignment", [](Owner& owner) { owner = Owner(8); }}),
    [](const testing::TestParamInfo<ReplacingCase>& c) { return c.param.name; });

// Each kind against the real calls that make and take its values. What a failed open returns
// must read as no handle (a kind with the wrong "none" holds it as a live one, and closes it);
// a live value must be closed by the owner that holds it last, once, with the close of its own
// kind (any other fails, and a failed close breaks a rule).
struct HandleKind {
  const char* name;
  // Null where the opening call answers with an error code and leaves the value to its caller.
  std::function<void()> failedOpenHoldsNothing;
  std::function<void()> closedByItsLastOwner;
};

void PrintTo(const HandleKind& kind, std::ostream* out) { *out << kind.name; }

template <typename Kind, typename Value>
HandleKind Row(const char* name, std::function<Value()> failingOpen, std::function<Value()> open,
               std::function<bool(Value)> isLive) {
  HandleKind kind{name, nullptr, nullptr};
  if (failingOpen) {
    kind.failedOpenHoldsNothing = [failingOpen] {
      const Kind failed(failingOpen());
      EXPECT_FALSE(failed) << "what a failed open returns reads as a live handle";
    };
  }
  kind.closedByItsLastOwner = [open, isLive] {
    const Value live = open();
    ASSERT_TRUE(isLive(live)) << "the opening call failed: " << GetLastError();
    {
      Kind last;
      {
        Kind first(live);
        ASSERT_TRUE(first);
        last = std::move(first);
        EXPECT_FALSE(first);
      }
      EXPECT_TRUE(isLive(live)) << "closed by an owner it had moved away from";
      EXPECT_EQ(last.Get(), live);
    }
    EXPECT_FALSE(isLive(live)) << "left open by its last owner";
  };
  return kind;
}

bool KernelHandleIsLive(HANDLE handle) {
  DWORD flags = 0;
  return GetHandleInformation(handle, &flags) != FALSE;
}

std::wstring ScratchFile() {
  wchar_t folder[MAX_PATH + 1];
  wchar_t file[MAX_PATH + 1];
  if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"uh", 0, file) == 0) return {};
  return file;
}

std::wstring UnloadableModule() {
  const std::string path = SORVANE_UNLOADABLE_MODULE;
  std::wstring wide(path.begin(), path.end());
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  return wide;
}

const HandleKind kHandleKinds[] = {
    Row<UniqueHandle, HANDLE>(
        "Event", [] { return OpenEventW(SYNCHRONIZE, FALSE, L"sorvane-unique-handle-test-no-such-event"); },
        [] { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }, KernelHandleIsLive),
    Row<UniqueFileHandle, HANDLE>(
        "File",
        [] {
          return CreateFileW(L"C:\\sorvane-unique-handle-test-no-such-folder\\file", GENERIC_READ, 0, nullptr,
                             OPEN_EXISTING, 0, nullptr);
        },
        [] {
          return CreateFileW(ScratchFile().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        },
        KernelHandleIsLive),
    Row<UniqueServiceHandle, SC_HANDLE>(
        "ServiceManager",
        [] {
          const UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
          return OpenServiceW(manager.Get(), L"SorvaneUniqueHandleTestNoSuchService", SERVICE_QUERY_STATUS);
        },
        [] { return OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT); },
        [](SC_HANDLE manager) {
          // A live manager answers that the service is missing; a closed one, that it is no handle.
          SetLastError(ERROR_SUCCESS);
          const UniqueServiceHandle service(OpenServiceW(manager, L"SorvaneUniqueHandleTestNoSuchService",
                                                         SERVICE_QUERY_STATUS));
          return !service && GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
        }),
    Row<UniqueModule, HMODULE>(
        "Module",
        [] { return LoadLibraryExW(L"C:\\sorvane-unique-handle-test-no-such-folder\\none.dll", nullptr, 0); },
        [] { return LoadLibraryExW(UnloadableModule().c_str(), nullptr, 0); },
        [](HMODULE module) { return module != nullptr && GetModuleHandleW(UnloadableModule().c_str()) == module; }),
    Row<UniqueRegistryKey, HKEY>(
        "RegistryKey", nullptr,
        [] {
          HKEY key = nullptr;
          RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &key);
          return key;
        },
        [](HKEY key) {
          return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr) == ERROR_SUCCESS;
        }),
};

std::vector<HandleKind> KindsThatOpenByReturningTheValue() {
  std::vector<HandleKind> kinds;
  for (const HandleKind& kind : kHandleKinds) {
    if (kind.failedOpenHoldsNothing) kinds.push_back(kind);
  }
  return kinds;
}

class FailedOpenTest : public testing::TestWithParam<HandleKind> {};
TEST_P(FailedOpenTest, HoldsNothing) { GetParam().failedOpenHoldsNothing(); }
INSTANTIATE_TEST_SUITE_P(Kinds, FailedOpenTest, testing::ValuesIn(KindsThatOpenByReturningTheValue()),
                         [](const testing::TestParamInfo<HandleKind>& c) { return c.param.name; });

class LiveHandleTest : public testing::TestWithParam<HandleKind> {};
TEST_P(LiveHandleTest, ClosedOnceByItsLastOwner) { GetParam().closedByItsLastOwner(); }
INSTANTIATE_TEST_SUITE_P(Kinds, LiveHandleTest, testing::ValuesIn(kHandleKinds),
                         [](const testing::TestParamInfo<HandleKind>& c) { return c.param.name; });

}  // namespace
