#pragma once

namespace Stress {

// Plays a mix of the stress cases at once against the installed service for `minutes`,
// sampling its private bytes, handles and threads every minute, and prints the table.
// 0 when nothing grew past its margin after the warm-up, every client was served, and the
// handles and threads came back to their value before the run once the clients had left.
int RunSoak(int minutes);

}  // namespace Stress
