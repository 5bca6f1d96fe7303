/*
 * Keeps the chosen vehicle by name while the grid's model is reset and its rows move. A selection
 * made in the grid or through choose() arrives at selectionChanged(), which passes the name to
 * set(), and set() announces a real change. Around a model reset, aboutToReset() notes where the
 * cursor is and reset() puts it back, selecting the row only if it shows the chosen vehicle. The
 * noted cursor is needed because Qt's reset clears the current index and selection without
 * signalling it.
 */
#include "ChosenVehicle.h"

#include "Cp1250.h"
#include "VehicleGridModel.h"

#include <QItemSelectionModel>
#include <QTableView>

#include <algorithm>

ChosenVehicle::ChosenVehicle(QTableView* grid, VehicleGridModel* model)
    : QObject(grid), m_grid(grid), m_model(model) {
    // The views and their selection have forgotten their rows by the time reset() runs, and still
    // hold them when aboutToReset() does.
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, &ChosenVehicle::aboutToReset);
    connect(m_model, &QAbstractItemModel::modelReset, this, &ChosenVehicle::reset);
    connect(m_grid->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ChosenVehicle::selectionChanged);
}

// The name is stored before the signal, so a slot that calls name() gets the new one. Setting the
// same name again emits nothing.
void ChosenVehicle::set(const std::string& nazwa) {
    if (nazwa == m_chosen) return;
    m_chosen = nazwa;
    emit changed(FromCp1250(m_chosen));
}

void ChosenVehicle::selectionChanged() {
    // Selection changes made by reset() are the grid catching up with the choice, not a new
    // choice.
    if (m_restoring) return;
    const QModelIndexList rows = m_grid->selectionModel()->selectedRows();
    const VehicleRow* row = rows.isEmpty() ? nullptr : m_model->rowAt(rows.first().row());
    set(row ? row->NAZWA : std::string());
}

// Does not set the name itself: selecting the row raises selectionChanged(), which does. A name
// without a row leaves selection and choice alone.
bool ChosenVehicle::choose(const std::string& nazwa) {
    const int row = m_model->rowOf(nazwa);
    if (row < 0) return false;
    // Without a current cell the column is -1, and the first column is used.
    const QModelIndex index = m_model->index(row, std::max(0, m_grid->currentIndex().column()));
    m_grid->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                         QItemSelectionModel::Rows);
    m_grid->scrollTo(index);
    return true;
}

// Must read the model while the old rows still exist. It notes the cursor's vehicle, row and
// column, or an empty name and row -1 when there is no cursor.
void ChosenVehicle::aboutToReset() {
    const QModelIndex current = m_grid->currentIndex();
    const VehicleRow* row = current.isValid() ? m_model->rowAt(current.row()) : nullptr;
    m_cursorName = row ? row->NAZWA : std::string();
    m_cursorRow = current.isValid() ? current.row() : -1;
    m_cursorColumn = std::max(0, current.column());
}

void ChosenVehicle::reset() {
    QItemSelectionModel* selection = m_grid->selectionModel();
    const int rows = m_model->rowCount();
    int row = -1;
    // NoUpdate moves the cursor without selecting, which is what a cursor that chose nothing
    // needs.
    QItemSelectionModel::SelectionFlags how = QItemSelectionModel::NoUpdate;
    if (!m_chosen.empty()) {
        row = m_model->rowOf(m_chosen);
        if (row >= 0) how = QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
        else set({}); // filtered out or removed
    }
    // Reached when nothing is chosen or the chosen vehicle has just gone. The cursor then follows
    // its own vehicle.
    if (row < 0 && m_cursorRow >= 0 && rows > 0) {
        row = m_cursorName.empty() ? -1 : m_model->rowOf(m_cursorName);
        // If that vehicle is gone too, the cursor keeps its row number, held to the last row: from
        // row 9 with 5 rows left it goes to row 4.
        if (row < 0) row = std::min(m_cursorRow, rows - 1);
    }
    if (row < 0) return;
    m_restoring = true;
    // The view stays where the dispatcher scrolled it: the cursor put back is not brought into view.
    const bool scrolls = m_grid->hasAutoScroll();
    m_grid->setAutoScroll(false);
    selection->setCurrentIndex(m_model->index(row, m_cursorColumn), how);
    m_grid->setAutoScroll(scrolls);
    m_restoring = false;
}
