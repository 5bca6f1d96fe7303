/*
 * Opens a context menu for one grid row and passes the chosen action to callbacks supplied by the
 * owner. Mouse requests come through the grid's signal and keyboard ones through an event filter;
 * both end in popUpFor, which binds the actions to a copy of the vehicle's name. Removal takes two
 * calls: removeVehicle asks and hands the name to m_remove, and the owner reports the outcome
 * later through removalDone.
 */
#include "VehicleRowMenu.h"

#include "Cp1250.h"
#include "ServerOperator.h"
#include "VehicleGridModel.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QTableView>

VehicleRowMenu::VehicleRowMenu(QTableView* grid, VehicleGridModel* model, ServerOperator& op, ShowRoute route,
                               Remove remove)
    : QObject(grid), m_grid(grid), m_model(model), m_op(op), m_route(std::move(route)),
      m_remove(std::move(remove)) {
    // Under this policy Qt emits customContextMenuRequested; for a table view its point is in
    // viewport coordinates, which is what indexAt in popUpAt expects.
    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_grid, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) { popUpAt(p); });
    // The menu key asks for the menu where the mouse pointer happens to be: the current row is meant.
    m_grid->installEventFilter(this);
}

void VehicleRowMenu::addVehicleAction(const QString& text, const char* objectName, ShowRoute act) {
    // The object name is kept as a bare pointer, so it must outlive this object, as a string
    // literal does.
    m_extras.push_back({text, objectName, std::move(act)});
}

bool VehicleRowMenu::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_grid && event->type() == QEvent::ContextMenu &&
        static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
        popUpAtCurrent();
        // Consumed even when there is no current row; passed on, the event would also raise the
        // grid's signal and a second request.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

QMenu* VehicleRowMenu::popUpAt(const QPoint& viewportPoint) {
    // Off the rows indexAt gives an invalid index, whose row() is -1.
    return popUpFor(m_grid->indexAt(viewportPoint).row(), viewportPoint);
}

QMenu* VehicleRowMenu::popUpAtCurrent() {
    const QModelIndex current = m_grid->currentIndex();
    if (!current.isValid()) return nullptr;
    // Scrolled first, because the rectangle of a row out of view would place the menu outside the
    // viewport.
    m_grid->scrollTo(current);
    return popUpFor(current.row(), m_grid->visualRect(current).center());
}

QMenu* VehicleRowMenu::popUpFor(int row, const QPoint& viewportPoint) {
    const VehicleRow* shown = m_model->rowAt(row);
    if (!shown) return nullptr;
    // Copied, because the actions run later, when the row behind this pointer may have been
    // replaced.
    const std::string name = shown->NAZWA;
    // WA_DeleteOnClose deletes a closed menu and the QPointer then turns null, so only a menu that
    // still exists is disposed of here.
    if (m_menu) m_menu->deleteLater();
    m_menu = new QMenu(m_grid);
    m_menu->setObjectName(QStringLiteral("mnuWiersz"));
    m_menu->setAttribute(Qt::WA_DeleteOnClose);
    // Enter shown beside it as a hint (Enter in the grid does the same), not as a shortcut: the menu's
    // own Enter takes the item highlighted.
    QAction* route = m_menu->addAction(QStringLiteral("Pokaż trasę\tEnter"));
    route->setObjectName(QStringLiteral("actPokazTrase"));
    m_menu->setDefaultAction(route);
    connect(route, &QAction::triggered, this, [this, name] { m_route(name); });
    for (const Extra& extra : m_extras) {
        QAction* a = m_menu->addAction(extra.text);
        a->setObjectName(QString::fromLatin1(extra.name));
        // The callback is captured by value, so an open menu does not depend on m_extras, whose
        // elements move when it grows.
        connect(a, &QAction::triggered, this, [act = extra.act, name] { act(name); });
    }
    m_menu->addSeparator();
    QAction* remove = m_menu->addAction(QStringLiteral("Usuń pojazd z tabeli"));
    remove->setObjectName(QStringLiteral("actUsunPojazd"));
    connect(remove, &QAction::triggered, this, [this, name] { removeVehicle(name); });
    m_menu->popup(m_grid->viewport()->mapToGlobal(viewportPoint));
    return m_menu;
}

void VehicleRowMenu::removeVehicle(const std::string& name) {
    const QString question =
        QStringLiteral("Czy usunąć pojazd %1 z tabeli?\r\nJego wiersz zniknie z pliku Aktualne.txt; "
                       "wróci, gdy pojazd znów się zgłosi.")
            .arg(FromCp1250(name));
    // Any answer other than Yes leaves the row alone.
    if (m_op.askYesNo(question) != ServerOperator::Answer::Yes) return;
    m_remove(name);
}

void VehicleRowMenu::removalDone(const std::string& name, const RowRemoval& result) {
    const QString vehicle = FromCp1250(name);
    switch (result.outcome) {
    case RowRemoval::Outcome::Removed:
        return; // the grid shows it
    case RowRemoval::Outcome::Active:
        m_op.showMessage(QStringLiteral("Pojazd %1 jest teraz połączony z serwerem i nie można go usunąć. "
                                        "Spróbuj ponownie, gdy połączenie się zakończy.")
                             .arg(vehicle));
        return;
    case RowRemoval::Outcome::Missing:
        m_op.showMessage(QStringLiteral("Pojazdu %1 nie ma już w tabeli.").arg(vehicle));
        return;
    case RowRemoval::Outcome::SaveFailed:
        // Here the row has already left the table and only the file write failed, so this is shown
        // as an error, with its cause.
        m_op.showError(QStringLiteral("Pojazd %1 usunięto z tabeli, ale nie udało się zapisać pliku "
                                      "Aktualne.txt: %2")
                           .arg(vehicle, QString::fromLocal8Bit(result.error.c_str())));
        return;
    }
}
