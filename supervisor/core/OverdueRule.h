#pragma once

#include "Register.h"

#include <optional>
#include <vector>

// The last good read as the rule takes it: one dated after today was stored under a wrong clock (or
// is damage) and counts as none, else the vehicle would never be overdue.
std::optional<DateTime> TrustedLastRead(const std::optional<DateTime>& lastGood, const DateTime& now);
// Whole calendar days from the last good read's date to today's date (0 for a read today); nothing
// when the vehicle has never been read well, or only "after today".
std::optional<int> DaysSinceRead(const std::optional<DateTime>& lastGood, const DateTime& now);
// A recorder is overdue when more than thresholdDays days have passed since its last good read, so a
// threshold of 7 lets exactly a week pass. The days count from the day it was added when that is
// later (a new vehicle is given the same time for its first read); one never read well and of unknown
// age is overdue.
bool IsOverdue(const std::optional<DateTime>& lastGood, const std::optional<DateTime>& addedOn,
               const DateTime& now, int thresholdDays);
int CountOverdue(const std::vector<RegisterRow>& rows, const DateTime& now, int thresholdDays);
