#pragma once

#include "Register.h"

#include <QString>

#include <optional>

// The words the status grid shows in its tooltips: a dispatcher reads the lights and numbers by them.
// What the light of a vehicle says in its state; reading: a reader is at work for it now.
QString LightMeaning(int status, int statusKoncowy, bool reading);
// The attempt count of the cycle in words; empty when the light's words say it all.
QString StatusMeaning(int status, int statusKoncowy);
// The shade, the light, attempt number, next attempt and the last result in one text.
// lastCode: the code of the vehicle's last attempt, if any.
QString VehicleStateTip(const RegisterRow& v, std::optional<int> lastCode);
QString AktualizowacTip(bool ticked);
extern const QString AktualizowacHeaderTip;

// The legend over the grid: its items left to right, each with what its colour means exactly.
enum class LegendItem { Green, Red, Yellow, Reading };
QString LegendText(LegendItem item);
QString LegendTip(LegendItem item);
