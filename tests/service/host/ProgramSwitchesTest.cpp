// Which command lines run a switch of the service program and which start the service: a start
// by the service manager or from a console must not change because switches exist.

#include "service/host/ProgramSwitches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Sorvane::ServiceHost;

int First() { return 11; }
int Second() { return 12; }

constexpr ProgramSwitch kTable[] = {
    {"--configure-service", "first", &First},
    {"--prepare-data-folder", "second", &Second},
};

TEST(ProgramSwitches, EachCommandLineEitherRunsOneSwitchStartsTheServiceOrIsAUsageError) {
  enum class Outcome { Start, Usage, First, Second };
  const struct {
    std::vector<std::string> arguments;
    Outcome expected;
  } cases[] = {
      // The service manager's start and a console's: no arguments, or ones it always ignored.
      {{}, Outcome::Start},
      {{"anything"}, Outcome::Start},
      {{"-x"}, Outcome::Start},
      // Each row of the table is reached by its own name, and only by it.
      {{"--configure-service"}, Outcome::First},
      {{"--prepare-data-folder"}, Outcome::Second},
      {{"--Configure-Service"}, Outcome::Usage},
      {{"--configure-servic"}, Outcome::Usage},
      {{"--configure-service="}, Outcome::Usage},
      {{"/configure-service"}, Outcome::Usage},
      // A switch stands alone: one beside another, or beside a word, is not guessed at.
      {{"--configure-service", "--prepare-data-folder"}, Outcome::Usage},
      {{"--configure-service", "extra"}, Outcome::Usage},
      {{"extra", "--configure-service"}, Outcome::Usage},
      {{"word", "--unknown"}, Outcome::Usage},
  };
  for (const auto& testCase : cases) {
    std::string line;
    for (const std::string& argument : testCase.arguments) line += " " + argument;
    SCOPED_TRACE("arguments:" + line);
    const SwitchChoice choice = ChooseSwitch(testCase.arguments, kTable);
    switch (testCase.expected) {
      case Outcome::Start:
        EXPECT_FALSE(choice.usageError);
        EXPECT_EQ(choice.chosen, nullptr);
        break;
      case Outcome::Usage:
        EXPECT_TRUE(choice.usageError);
        EXPECT_EQ(choice.chosen, nullptr);
        break;
      case Outcome::First:
      case Outcome::Second:
        ASSERT_NE(choice.chosen, nullptr);
        EXPECT_FALSE(choice.usageError);
        EXPECT_EQ(choice.chosen->run(), testCase.expected == Outcome::First ? 11 : 12);
        break;
    }
  }
}

TEST(ProgramSwitches, TheUsageNamesEverySwitchWithItsDescription) {
  const std::string usage = SwitchUsage("SorvaneVelmoraService.exe", kTable);
  EXPECT_EQ(usage.rfind("usage: SorvaneVelmoraService.exe [switch]\n", 0), 0u) << usage;
  EXPECT_NE(usage.find("  --configure-service  first\n"), std::string::npos) << usage;
  EXPECT_NE(usage.find("  --prepare-data-folder  second\n"), std::string::npos) << usage;
}

}  // namespace
