#pragma once

#include "StressRun.h"

// Rounds of: start Beaconhall, a fleet reports and downloads, SIGKILL at a random moment, check the
// data folder. True when nothing was corrupt or lost.
bool RunBeaconhallStress(const StressOptions& options);
