#include "tests/service/commands/DeactivatorFixture.h"

namespace Sorvane::Testing {

using namespace ProgramDeactivatorSDK;

std::vector<ScriptedProgram> TwoPrograms() {
  ScriptedProgram one;
  one.id = SORVANE_WIDE("app.one");
  one.title = SORVANE_WIDE("One");
  one.iconPath = SORVANE_WIDE("C:\\icons\\one.ico");
  one.opaqueValue = 7;
  one.impactValues[0] = 1;
  one.impactValues[1] = 2;
  one.impactValues[2] = 3;
  one.details = {SORVANE_WIDE("One"), SORVANE_WIDE("Kestrand"), SORVANE_WIDE("1.2"), 1614877509};
  one.entries.push_back({SORVANE_WIDE("u1"), SORVANE_WIDE("One Service"), SORVANE_WIDE("C:\\One\\svc.exe"),
                         ProgramEntryType::Service, ProgramEntryState::Enabled});

  ScriptedProgram two;
  two.id = SORVANE_WIDE("app.two");
  two.title = SORVANE_WIDE("Two \u00fc");
  two.state = ProgramState::Deactivated;
  two.subState = ProgramSubState::DeactivatedScheduled;
  two.impactValues[0] = 4294967295u;
  two.impactValues[1] = 1;
  two.details = {SORVANE_WIDE("Two"), SORVANE_WIDE("P"), SORVANE_WIDE("2"), -1};
  return {one, two};
}

}  // namespace Sorvane::Testing
