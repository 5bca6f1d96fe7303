#pragma once

#include <iosfwd>
#include <string>

class Clock;

// Ringwarden --raport FILE: the fleet report of the register beside the program, written to FILE
// (.csv or .pdf by its extension). None of the start-up runs: no single-instance guard, no per-port
// log file removed, nothing written but FILE, so a Ringwarden working in the same folder goes on
// undisturbed. Returns the exit status: 0 written, 1 failed, 2 wrong use.
int RunFleetReportCommand(const std::string& programFolder, const std::string& file, const Clock& clock,
                          std::ostream& out, std::ostream& err);

// The switch as main sees it: argv[1] is "--raport".
bool IsFleetReportCall(int argc, char* argv[]);
// Picks the offscreen platform itself (no display needed for the PDF), makes the application and
// runs the report for argv[2].
int FleetReportProgram(int argc, char* argv[]);
