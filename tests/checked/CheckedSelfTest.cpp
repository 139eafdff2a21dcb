// The checked build's promise: each fault ends the program that makes it, at the faulting
// instruction, with an access violation or a trap, instead of corrupting memory quietly. Each
// fault runs in a child process of its own, at sizes that fill a page exactly and that do not.

#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <ostream>
#include <string>

namespace {

using namespace std::chrono_literals;

constexpr DWORD kAccessViolation = 0xC0000005;
constexpr DWORD kTrap = 0xC000001D;  // the illegal instruction of __builtin_trap

std::wstring ProbePath() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  return folder.substr(0, folder.find_last_of(L"\\/")) + L"\\checked_fault_probe.exe";
}

std::optional<DWORD> RunProbe(const std::wstring& fault, std::size_t size) {
  return Sorvane::Testing::RunToEnd(L"\"" + ProbePath() + L"\" " + fault + L" " + std::to_wstring(size), 120s);
}

// Sizes that end a block at a page boundary with no slack (4096), just past one (4097), and
// small and odd ones that share no alignment with a page.
constexpr std::size_t kSizes[] = {1, 13, 24, 4096, 4097};

TEST(CheckedSelfTest, ASoundProgramRunsToItsEnd) {
  for (std::size_t size : kSizes) {
    EXPECT_EQ(RunProbe(L"none", size), std::optional<DWORD>(0)) << "size " << size;
  }
}

// Past its budget of live guarded blocks the allocator takes blocks from the C runtime's heap;
// the first such block used to deadlock when the thread library asked for it under its own lock,
// and calloc handed such blocks out without zeroing them.
TEST(CheckedSelfTest, AProgramHoldingMoreBlocksThanTheBudgetRunsToItsEnd) {
  EXPECT_EQ(RunProbe(L"many-live-blocks", 20000), std::optional<DWORD>(0));
}

struct Fault {
  const wchar_t* name;
  DWORD ending;
};

// Names the fault in test names and messages, instead of its bytes.
void PrintTo(const Fault& fault, std::ostream* out) {
  for (const wchar_t* c = fault.name; *c; ++c) *out << static_cast<char>(*c);
}

class CheckedFaultTest : public testing::TestWithParam<Fault> {};

TEST_P(CheckedFaultTest, EndsTheProgramAtTheFaultingInstruction) {
  for (std::size_t size : kSizes) {
    EXPECT_EQ(RunProbe(GetParam().name, size), std::optional<DWORD>(GetParam().ending)) << "size " << size;
  }
}

INSTANTIATE_TEST_SUITE_P(EachFault, CheckedFaultTest,
                         testing::Values(Fault{L"write-past-end", kAccessViolation},
                                         Fault{L"write-after-free", kAccessViolation},
                                         Fault{L"read-after-free", kAccessViolation},
                                         // libstdc++'s assertion fires before the access.
                                         Fault{L"vector-out-of-range", kTrap}),
                         [](const testing::TestParamInfo<Fault>& faultInfo) {
                           std::string name;
                           for (const wchar_t* c = faultInfo.param.name; *c; ++c) {
                             if (*c != L'-') name += static_cast<char>(*c);
                           }
                           return name;
                         });

}  // namespace
