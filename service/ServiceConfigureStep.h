#pragma once

// `--configure-service`: writes the service's recovery, failure-actions flag and preshutdown
// timeout into the installed service's entry. Run by the package and the install script once
// the service exists; prints what it did or why it could not, and returns the exit code.
int RunConfigureServiceStep();
