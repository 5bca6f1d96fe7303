#pragma once

#include "VehicleTable.h"

#include <QByteArray>
#include <QString>

// The pages the server writes itself, in Polish, with no script in them: the login form and the
// fleet as a table, each with its form's token in a hidden field. The map page builds on the data
// addresses.
QByteArray LoginPage(const QString& message, const QString& formToken, const QString& user);
QByteArray FleetTablePage(const VehicleSnapshot& snapshot, const DateTime& now, int silentMinutes,
                          const QString& user, const QString& csrf);
