#pragma once

#include "ModemDriver.h"
#include "ModemLine.h"

#include <string>

// Sends the driver's commands, each answered by OK, and dials. Throws ReadFailure with the code of
// the answer that ended it; returns once the modem says CONNECT.
void DialDevice(ModemLine& line, const ModemDriver& driver, const std::string& telephone);

// Ends the call in every state: out of data mode by guard time, "+++", guard time; then ATH. Never
// throws; the caller drops DTR and releases the port.
void HangUp(ModemLine& line);
