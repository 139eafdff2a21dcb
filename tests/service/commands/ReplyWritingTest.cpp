// The full program information goes on the wire written straight from the engine's records.
// On generated catalogues, that text must be byte for byte what writing the document built
// from the same records gives, with the same engine calls and the same log lines, and a text
// that does not convert must stop both at the same point.

#include "tests/service/commands/DeactivatorFixture.h"
#include "tests/support/ReplyDocuments.h"

#include "common/TextConversion.h"
#include "tests/support/OddText.h"

#include <limits>
#include <stdexcept>

namespace Sorvane::Testing {
namespace {

using namespace ProgramDeactivatorSDK;
using Velmora::CommandType;
using Velmora::MessageType;
using Velmora::PendingCommand;

// Records whose texts and numbers take every path: odd texts, missing details, no entries,
// states and types outside their enumerations, extreme numbers.
std::vector<ScriptedProgram> Catalogue(OddText& odd) {
  std::vector<ScriptedProgram> programs(odd.Below(7));
  for (std::size_t i = 0; i < programs.size(); ++i) {
    ScriptedProgram& program = programs[i];
    // Unique, so that the double finds each program by its ID.
    program.id = WideString(1, static_cast<WideChar>(u'0' + i)) + odd.Convertible(6);
    program.title = odd.Convertible();
    program.iconPath = odd.Convertible(40);
    program.state = static_cast<ProgramState>(static_cast<int>(odd.Below(7)) - 1);
    program.subState = static_cast<ProgramSubState>(odd.Below(5));
    for (std::uint32_t& value : program.impactValues) {
      value = odd.Below(3) == 0 ? std::numeric_limits<std::uint32_t>::max() : odd.Below(1000);
    }
    program.hasDetails = odd.Below(6) != 0;
    const std::int64_t dates[] = {0, -1, 1614877509, std::numeric_limits<std::int64_t>::min(),
                                  std::numeric_limits<std::int64_t>::max()};
    program.details = {odd.Convertible(), odd.Convertible(), odd.Convertible(6), dates[odd.Below(5)]};
    for (std::uint32_t n = odd.Below(4); n > 0; --n) {
      program.entries.push_back({odd.Convertible(), odd.Convertible(), odd.Convertible(40),
                                 static_cast<ProgramEntryType>(odd.Below(6)),
                                 static_cast<ProgramEntryState>(static_cast<int>(odd.Below(4)) - 1)});
    }
  }
  return programs;
}

ProgramDeactivatorStatus RandomStatus(OddText& odd) {
  ProgramDeactivatorStatus status;
  status.state = static_cast<ProgramDeactivatorState>(odd.Below(6));
  for (std::uint32_t* field : {&status.percent, &status.foundItems, &status.foundPotential, &status.deactivatedItems,
                               &status.deactivatedPotential, &status.ignoredItems, &status.impact}) {
    *field = odd.Below(2) == 0 ? std::numeric_limits<std::uint32_t>::max() : odd.Below(100);
  }
  return status;
}

// One text of one program that reaches the reply made unconvertible, whichever the generator picks.
void SpoilOneText(OddText& odd, std::vector<ScriptedProgram>& programs) {
  ScriptedProgram& program = programs[odd.Below(static_cast<std::uint32_t>(programs.size()))];
  std::vector<WideString*> texts = {&program.title, &program.iconPath};
  if (program.hasDetails) {
    texts.insert(texts.end(), {&program.details.name, &program.details.publisher, &program.details.version});
  }
  for (ProgramEntry& entry : program.entries) {
    texts.insert(texts.end(), {&entry.uid, &entry.name, &entry.fullPath});
  }
  *texts[odd.Below(static_cast<std::uint32_t>(texts.size()))] = odd.Unconvertible();
}

// What one way of making the reply gave: its text or its failure, and what it did on the way.
struct Outcome {
  std::string text;
  std::string failure;
  std::vector<std::string> calls;
  std::vector<std::string> lines;
};

class ReplyWritingTest : public DeactivatorTest {
 protected:
  void SetUp() override {
    DeactivatorTest::SetUp();
    Create();
  }

  template <typename MakeText>
  Outcome Run(MakeText makeText) {
    engine.ClearCalls();
    log->Clear();
    Outcome outcome;
    try {
      outcome.text = makeText();
    } catch (const std::range_error& failure) {
      outcome.failure = failure.what();
    }
    outcome.calls = engine.Calls();
    outcome.lines = log->Messages();
    return outcome;
  }

  Outcome FromDocument() {
    return Run([&] {
      return Velmora::BuildMessage(Velmora::MessageType::FullProgramDetails,
                                   Sorvane::Testing::BuildFullProgramInformation(*deactivator));
    });
  }
  Outcome Written() { return Run([&] { return deactivator->FullProgramDetailsMessage(); }); }
};

void ExpectSame(const Outcome& written, const Outcome& document) {
  EXPECT_EQ(written.text, document.text);
  EXPECT_EQ(written.failure, document.failure);
  EXPECT_EQ(written.calls, document.calls);
  EXPECT_EQ(written.lines, document.lines);
}

TEST_F(ReplyWritingTest, FullProgramDetailsAreTheDocumentsBytesOnGeneratedCatalogues) {
  OddText odd(1234, false);
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE("catalogue " + std::to_string(i));
    engine.SetPrograms(Catalogue(odd));
    engine.SetStatus(RandomStatus(odd));
    // Half with every log line on, so that the lines are compared too.
    log->SetEnabled(i % 2 == 0);
    const Outcome document = FromDocument();
    ASSERT_TRUE(document.failure.empty());
    ExpectSame(Written(), document);
  }
}

TEST_F(ReplyWritingTest, TextsThatDoNotConvertStopBothAtTheSameCall) {
  OddText odd(99, false);
  int tried = 0;
  while (tried < 200) {
    std::vector<ScriptedProgram> programs = Catalogue(odd);
    if (programs.empty()) continue;
    SCOPED_TRACE("catalogue " + std::to_string(tried++));
    SpoilOneText(odd, programs);
    engine.SetPrograms(programs);
    log->SetEnabled(tried % 2 == 0);
    const Outcome document = FromDocument();
    ASSERT_EQ(document.failure, "bad conversion");
    ExpectSame(Written(), document);
  }
}

// The command's reply and every forwarded program-status event go out written; each must be
// what the document of the same message gives.
TEST_F(ReplyWritingTest, CommandRepliesAndEventMessagesAreTheDocumentsBytes) {
  OddText odd(5, false);
  log->SetEnabled(false);
  for (int i = 0; i < 100; ++i) {
    SCOPED_TRACE("catalogue " + std::to_string(i));
    engine.SetPrograms(Catalogue(odd));
    engine.SetStatus(RandomStatus(odd));
    const std::string document = FromDocument().text;
    sink.Clear();
    Command(CommandType::GetFullProgramDetails);
    EXPECT_EQ(sink.Messages(), std::vector<std::string>{document});

    const WideString programId = odd.Convertible(10);
    const auto state = static_cast<ProgramState>(odd.Below(6));
    const auto subState = static_cast<ProgramSubState>(odd.Below(5));
    Velmora::ProgramStatusDocument status;
    status.state = static_cast<std::int32_t>(state);
    status.subState = static_cast<std::int32_t>(subState);
    status.programID = ToUtf8(programId);
    status.fullProgramInfo = Sorvane::Testing::BuildFullProgramInformation(*deactivator);
    const std::string expected = Velmora::BuildMessage(Velmora::MessageType::ProgramStatus, status);
    sink.Clear();
    engine.FireProgramStatus(programId, state, subState);
    EXPECT_EQ(sink.Messages(), std::vector<std::string>{expected});
  }
}

}  // namespace
}  // namespace Sorvane::Testing
