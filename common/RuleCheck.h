#pragma once

// Rules the code relies on that no compiler checks: which thread may call a function, what a
// cleanup call may answer. Where SORVANE_RULE_CHECKS is defined (every tree, the release too,
// see cmake/SorvaneRuleChecks.cmake) a broken rule ends the process at once, naming the rule
// and the line: a test that breaks one fails however its assertions read, and a shipped
// service that breaks one ends with the rule's text on its standard error, and the service
// manager's recovery starts it again. assert() is no help here: every tree is built with
// NDEBUG.

#include <cstdio>
#include <cstdlib>

namespace Sorvane {

[[noreturn]] inline void RuleBroken(const char* rule, const char* file, int line) noexcept {
  std::fprintf(stderr, "%s:%d: rule broken: %s\n", file, line, rule);
  std::fflush(stderr);
  std::abort();
}

}  // namespace Sorvane

#if defined(SORVANE_RULE_CHECKS)
#define SORVANE_RULE(holds, rule) ((holds) ? (void)0 : ::Sorvane::RuleBroken(rule, __FILE__, __LINE__))
#else
// Not evaluated, but still compiled, so that a check cannot rot in the trees that skip it.
#define SORVANE_RULE(holds, rule) ((void)sizeof((holds) ? 1 : 0))
#endif
