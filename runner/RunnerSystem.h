#pragma once

#include <QString>

namespace RunnerSystem {

// The runner outlives its front end: hang-ups, interrupts and broken pipes are not its
// business (its front end shields it too; this holds when started by hand).
void ignoreFrontEndSignals();
// Who runs the flash, for the log's header.
QString userName();

} // namespace RunnerSystem
