#pragma once

#include "Register.h"

#include <QString>

#include <optional>

// The words the status grid shows in its tooltips: a dispatcher reads the lights and numbers by them.
QString LightMeaning(int statusKoncowy);
QString StatusMeaning(int status, int statusKoncowy);
// Light, attempt number, next attempt, the vehicle being read now and the last result in one text.
// lastCode: the code of the vehicle's last attempt of this run, if any.
QString VehicleStateTip(const VehicleRow& v, std::optional<int> lastCode);
QString AktualizowacTip(bool ticked);
extern const QString AktualizowacHeaderTip;
