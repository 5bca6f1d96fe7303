#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The start time box's text as a time of day in seconds; nothing for an incomplete or impossible
// entry.
std::optional<int> StartTimeFromText(const QString& text);

// The checks of "Zapisz" in their order; each failing check adds its message. The number's checks run
// only when numberEntered: a registered number left as it was is not checked again.
QStringList VehicleEntryMessages(const QString& number, const QString& phone, const QString& startTimeText,
                                 bool numberEntered = true);
