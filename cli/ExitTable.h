#pragma once

#include "session/FlowEnd.h"

// kestrelup-cli's exit status for each way a flow ends: the one table to extend when a
// kind is added (README's exit-code table follows it).
// signal: the one that stopped the command, for Interrupted (SIGINT by default).
int exitCodeOf(FlowEnd::Kind kind, int signal = 2);
