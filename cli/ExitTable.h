#pragma once

#include "session/FlowEnd.h"

// kestrelup-cli's exit status for each way a flow ends: the one table to extend when a
// kind is added (README's exit-code table follows it).
int exitCodeOf(FlowEnd::Kind kind);
