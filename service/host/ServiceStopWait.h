#pragma once

// `--wait-for-stop`: waits until the installed service has stopped and its process has ended,
// for as long as the service's stop may take. Run by the package right after it asked the
// service to stop: Windows Installer itself waits at most 30 s, and the files of a service that
// still runs must not be replaced or removed under it. Prints what it saw; the exit code is 0
// once the service is gone (or was never there), 1 when it still ran at the end of the wait,
// 3 when the service manager could not be asked.
int RunWaitForStopStep();
