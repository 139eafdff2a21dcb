/*
 * Turns finished check rows into a table or a JSON object, and into one yes-or-no answer for the
 * exit code. Both renderers walk the rows in the order given and take the wording of a verdict
 * from the same function, so the two outputs name it alike. They also read a row's advice by its
 * verdict: a fix for a problem, a reason where nothing could be told. Nothing is kept between
 * calls.
 */
#include "tools/cli/doctor/DoctorReport.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

namespace Sorvane::Cli::Doctor {
namespace {

std::string Padded(std::string text, std::size_t width) {
  // Text that fills the column still gets two blanks and is never cut: at width 18, "ok" gets 16
  // blanks, and a text of 18 characters gets 2.
  text.append(text.size() < width ? width - text.size() : 2, ' ');
  return text;
}

}  // namespace

// Each text is also a key that RenderJson sets to 0 beforehand. A new verdict needs its text here
// and its key there, because get<int>() throws on the null of a missing key.
const char* VerdictText(Verdict verdict) {
  switch (verdict) {
    case Verdict::Ok: return "ok";
    case Verdict::Problem: return "problem";
    case Verdict::CannotTell: return "cannot tell here";
    case Verdict::Unsigned: return "unsigned";
  }
  return "?";
}

std::string RenderTable(const std::vector<CheckResult>& rows) {
  constexpr std::size_t kVerdictWidth = 18;
  // Wide enough for the longest name and two blanks, so that no name runs into what follows.
  std::size_t nameWidth = 36;
  for (const CheckResult& row : rows) nameWidth = std::max(nameWidth, row.name.size() + 2);
  // 22 blanks: two more than the 20 at which names begin, so follow-up lines sit slightly inside
  // the name column.
  const std::string indent(2 + kVerdictWidth + 2, ' ');
  std::string text;
  std::string group;
  std::map<Verdict, int> counts;
  for (const CheckResult& row : rows) {
    ++counts[row.verdict];
    // Only a change of group prints a heading, so rows of one group must stand together or the
    // heading appears twice.
    if (row.group != group) {
      text += (group.empty() ? "" : "\n") + row.group + "\n";
      group = row.group;
    }
    text += "  " + Padded(VerdictText(row.verdict), kVerdictWidth) + Padded(row.name, nameWidth);
    switch (row.verdict) {
      case Verdict::Ok:
      case Verdict::Unsigned:
        text += row.found + "\n";
        break;
      case Verdict::Problem:
        text += row.found + "\n" + indent + "expected: " + row.expected + "\n" + indent + "fix: " + row.advice + "\n";
        break;
      case Verdict::CannotTell:
        text += row.advice + "\n";
        if (!row.found.empty()) text += indent + "found: " + row.found + "\n";
        break;
    }
  }
  // operator[] adds a zero for a verdict no row had, so the summary prints 0 for it.
  const auto count = [&](Verdict verdict) { return std::to_string(counts[verdict]); };
  text += "\n" + std::to_string(rows.size()) + " checks: " + count(Verdict::Ok) + " ok, " + count(Verdict::Problem) +
          " problem" + (counts[Verdict::Problem] == 1 ? "" : "s") + ", " + count(Verdict::CannotTell) +
          " cannot tell here, " + count(Verdict::Unsigned) + " unsigned\n";
  return text;
}

std::string RenderJson(const std::vector<CheckResult>& rows) {
  nlohmann::json checks = nlohmann::json::array();
  nlohmann::json counts = {{"ok", 0}, {"problem", 0}, {"cannot tell here", 0}, {"unsigned", 0}};
  for (const CheckResult& row : rows) {
    nlohmann::json check = {{"group", row.group},
                            {"check", row.name},
                            {"expected", row.expected},
                            {"found", row.found},
                            {"verdict", VerdictText(row.verdict)}};
    if (row.verdict == Verdict::Problem) check["fix"] = row.advice;
    if (row.verdict == Verdict::CannotTell) check["reason"] = row.advice;
    checks.push_back(std::move(check));
    counts[VerdictText(row.verdict)] = counts[VerdictText(row.verdict)].get<int>() + 1;
  }
  // With the default handler dump throws on text that is not valid UTF-8, which a found value may
  // contain; replace substitutes such bytes and still gives output.
  return nlohmann::json{{"checks", std::move(checks)}, {"counts", std::move(counts)}}.dump(-1, ' ', false,
                                                                                         nlohmann::json::error_handler_t::replace);
}

// Rows that could not be told or are unsigned do not count, and an empty list gives false.
bool AnyProblem(const std::vector<CheckResult>& rows) {
  return std::any_of(rows.begin(), rows.end(), [](const CheckResult& row) { return row.verdict == Verdict::Problem; });
}

}  // namespace Sorvane::Cli::Doctor
