#pragma once

#include "AktualneFormat.h"

using VehicleRow = aktualne::VehicleRow;
