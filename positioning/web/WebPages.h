#pragma once

#include "VehicleTable.h"

#include <QByteArray>
#include <QString>

// The pages the server writes itself, in Polish, with no script in them: the login form and the
// fleet as a table, each with its form's token in a hidden field; and the map page, whose scripts
// (named with the assets' version) build the map from the data addresses.
QByteArray LoginPage(const QString& message, const QString& formToken, const QString& user);
QByteArray FleetTablePage(const VehicleSnapshot& snapshot, const DateTime& now, int silentMinutes,
                          const QString& user, const QString& csrf);
QByteArray MapPage(const QString& user, const QString& csrf, const QByteArray& assetsVersion);
