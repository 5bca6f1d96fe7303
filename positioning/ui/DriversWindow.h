#pragma once

#include "CatalogWindow.h"

#include <vector>

class QStandardItemModel;
class QTableView;

// "Kierowcy": the names the office gives the drivers' identifiers; a name is changed where it
// stands, a driver added or removed, the list read from and written to CSV.
class DriversWindow final : public CatalogWindow {
    Q_OBJECT
  public:
    explicit DriversWindow(CatalogAsk::OpenStore openStore, QWidget* parent = nullptr);
    const std::vector<DriverName>& drivers() const { return m_drivers; }
    QTableView* table() const { return m_table; }

  public slots:
    void reload() override;
    void addDriver();
    void removeDriver();
    void importCsv();
    void exportCsv();

  private:
    void renamed(int row);

    std::vector<DriverName> m_drivers;
    QStandardItemModel* m_model;
    QTableView* m_table;
    bool m_filling = false;
};
