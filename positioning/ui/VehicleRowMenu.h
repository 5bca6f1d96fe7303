#pragma once

// moc cannot read the standard library and asio headers behind the core's types.
#ifndef Q_MOC_RUN
#include "RowRemoval.h"
#endif

#include <QObject>
#include <QPointer>

#include <functional>
#include <string>

class QMenu;
class QTableView;
class ServerOperator;
class VehicleGridModel;

// The grid's context menu: the operator removes a vehicle's row, after a confirmation. The removal
// itself runs where the table lives; its outcome comes back to removalDone.
class VehicleRowMenu final : public QObject {
    Q_OBJECT
  public:
    using Remove = std::function<void(std::string name)>;

    VehicleRowMenu(QTableView* grid, VehicleGridModel* model, ServerOperator& op, Remove remove);

    // The menu for the row under a point of the grid's viewport; nullptr off the rows. Shown
    // without waiting, so a test can pick its action.
    QMenu* popUpAt(const QPoint& viewportPoint);
    // Asks the operator, then asks for the removal of the vehicle shown at a grid row.
    void removeRow(int row);
    // Tells the operator why a row was not removed.
    void removalDone(const std::string& name, const RowRemoval& result);

  private:
    QTableView* m_grid;
    VehicleGridModel* m_model;
    ServerOperator& m_op;
    Remove m_remove;
    QPointer<QMenu> m_menu;
};
