#pragma once

#include <optional>
#include <string_view>

// The level in per cent a fuel text holds ("Plywak-57 %", "Sonda-100 %"); nothing for a float
// sensor read with the engine off ("Plywak-"), a probe's error or any other text.
std::optional<double> FuelPercent(std::string_view text);
