#pragma once

#include "ReportsWindow.h"

#include <QObject>

class QAction;
class QMenuBar;

// The menu "Raporty" of the server's window; its window made when first opened and kept, also for a
// vehicle from the grid's row menu.
class ReportsMenu final : public QObject {
    Q_OBJECT
  public:
    using MakeWindow = std::function<ReportsWindow*()>;
    ReportsMenu(QMenuBar* bar, MakeWindow make, QObject* parent);

    QAction* reportsAction() const { return m_reports; }
    ReportsWindow* window() const { return m_window; }
    // Opened with the vehicle alone ticked.
    void openFor(const QString& vehicle);

  private:
    ReportsWindow* ensure();

    MakeWindow m_make;
    QAction* m_reports;
    ReportsWindow* m_window = nullptr;
};
