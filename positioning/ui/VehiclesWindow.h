#pragma once

#include "CatalogWindow.h"

#include <vector>

class QStandardItemModel;
class QTableView;

// "Pojazdy": the vehicles the history knows, each with its fuel tank's size in litres (empty:
// unknown), which turns the fuel sensor's per cent into litres in the summaries.
class VehiclesWindow final : public CatalogWindow {
    Q_OBJECT
  public:
    explicit VehiclesWindow(CatalogAsk::OpenStore openStore, QWidget* parent = nullptr);
    const std::vector<VehicleProfile>& vehicles() const { return m_vehicles; }
    QStandardItemModel* model() const { return m_model; }

  public slots:
    void reload() override;

  private:
    void edited(int row);

    std::vector<VehicleProfile> m_vehicles;
    QStandardItemModel* m_model;
    QTableView* m_table;
    bool m_filling = false;
};
