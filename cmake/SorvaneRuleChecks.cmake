# The rules of common/RuleCheck.h (which thread calls what, what a cleanup call may answer)
# are checked in every tree that runs tests or is run by hand; a release turns them off, so
# that what ships carries no check whose failure would end the service.
option(SORVANE_RULE_CHECKS "End the process when a thread or cleanup rule is broken" ON)
if(SORVANE_RULE_CHECKS)
  add_compile_definitions(SORVANE_RULE_CHECKS)
endif()
