#pragma once

// moc cannot read the standard library and asio headers behind the core's types.
#ifndef Q_MOC_RUN
#include "RowRemoval.h"
#endif

#include <QObject>
#include <QPointer>

#include <functional>
#include <string>
#include <vector>

class QMenu;
class QTableView;
class ServerOperator;
class VehicleGridModel;

// The grid's context menu, also from the keyboard's menu key (on the current row): the vehicle's
// route ("Pokaż trasę", first), and the removal of its row after a confirmation. The removal itself
// runs where the table lives; its outcome comes back to removalDone. Each action acts on the vehicle
// the menu was opened on, wherever the grid's rebuilds have moved its row meanwhile.
class VehicleRowMenu final : public QObject {
    Q_OBJECT
  public:
    using Remove = std::function<void(std::string name)>;
    using ShowRoute = std::function<void(const std::string& name)>;

    VehicleRowMenu(QTableView* grid, VehicleGridModel* model, ServerOperator& op, ShowRoute route,
                   Remove remove);
    // A further item for the vehicle, after the route's.
    void addVehicleAction(const QString& text, const char* objectName, ShowRoute act);

    // The menu for the row under a point of the grid's viewport; nullptr off the rows. Shown
    // without waiting, so a test can pick its action.
    QMenu* popUpAt(const QPoint& viewportPoint);
    // The menu for the grid's current row, as the menu key opens it; nullptr without one.
    QMenu* popUpAtCurrent();
    // Asks the operator, then asks for the removal of the vehicle.
    void removeVehicle(const std::string& name);
    // Tells the operator why a row was not removed.
    void removalDone(const std::string& name, const RowRemoval& result);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QMenu* popUpFor(int row, const QPoint& viewportPoint);

    QTableView* m_grid;
    VehicleGridModel* m_model;
    ServerOperator& m_op;
    ShowRoute m_route;
    Remove m_remove;
    struct Extra {
        QString text;
        const char* name;
        ShowRoute act;
    };
    std::vector<Extra> m_extras;
    QPointer<QMenu> m_menu;
};
