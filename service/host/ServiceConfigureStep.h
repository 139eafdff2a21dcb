#pragma once

// The configure step: quotes the installed service's registered program path when it is not
// quoted, then writes the service's recovery, failure-actions flag and preshutdown timeout
// into its entry, once the service exists. The package's custom action and the program's
// `--configure-service` switch (run by the install script) both call it, each sending its
// lines where its caller reads them.

#include "service/host/StepEcho.h"

namespace Sorvane::ServiceHost {

// Whether the service was configured; `echo` hears what was done, or why it could not be.
bool ConfigureInstalledService(const StepEcho& echo);

}  // namespace Sorvane::ServiceHost

// `--configure-service`: the step with its lines on the console, "configure-service: " before
// each, failures on the standard error; returns the exit code.
int RunConfigureServiceStep();
