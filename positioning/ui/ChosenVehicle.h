#pragma once

// moc cannot read the standard library headers behind the core's types.
#ifndef Q_MOC_RUN
#include "VehicleTable.h"
#endif

#include <QObject>
#include <QString>

#include <string>

class QTableView;
class VehicleGridModel;

// The vehicle the dispatcher chose in the grid, held by its NAZWA: rebuilds, sorts and filters move
// rows under the cursor, never the choice, which stays selected wherever its row goes. A vehicle
// that leaves the grid leaves nothing chosen. A cursor the grid took by itself (coming to the
// window) chooses nothing; it too stays on its vehicle while that one is shown.
class ChosenVehicle final : public QObject {
    Q_OBJECT
  public:
    // Made after every view of the model (the grid and its frozen columns): each view's reset
    // empties the selection they share, so the choice is put back after the last of them.
    ChosenVehicle(QTableView* grid, VehicleGridModel* model);

    // Empty when none.
    const std::string& name() const { return m_chosen; }
    // Selects the row showing that vehicle and brings it into view; false when no row shows it.
    bool choose(const std::string& nazwa);

  signals:
    // Chosen by the dispatcher (a click, the keyboard, the search, the map) or gone from the grid;
    // empty for none.
    void changed(const QString& nazwa);

  private:
    void aboutToReset();
    void reset();
    void selectionChanged();
    void set(const std::string& nazwa);

    QTableView* m_grid;
    VehicleGridModel* m_model;
    std::string m_chosen;
    // Where the cursor stood before the model was reset.
    std::string m_cursorName;
    int m_cursorRow = -1;
    int m_cursorColumn = 0;
    bool m_restoring = false;
};
