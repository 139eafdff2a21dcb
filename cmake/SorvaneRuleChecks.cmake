# The rules of common/RuleCheck.h (which thread calls what, what a cleanup call may answer)
# are checked in every tree, the release included: the shipped files are the ones the tests
# ran, and measured against the same files without them the checks cost nothing the
# benchmarks can tell from their noise (docs/performance.md). OFF is there to measure that.
option(SORVANE_RULE_CHECKS "End the process when a thread or cleanup rule is broken" ON)
if(SORVANE_RULE_CHECKS)
  add_compile_definitions(SORVANE_RULE_CHECKS)
endif()
