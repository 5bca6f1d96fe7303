#pragma once

#include "StressRun.h"

// Rounds of: restore the register, start Ringwarden, SIGTERM (it saves every vehicle as it closes),
// SIGKILL at a random moment of that, check every file is whole, old or new. True when all were.
bool RunRingwardenStress(const StressOptions& options);
