#pragma once

#include "CatalogWindow.h"

#include <vector>

class QStandardItemModel;
class QTableView;

// "Pojazdy": the vehicles the history knows, each with its fuel tank's size in litres (empty:
// unknown), which turns the fuel sensor's per cent into litres in the summaries, and where its
// mileage log begins: the first day and the odometer then, entered once; its last day once the
// vehicle leaves business use.
class VehiclesWindow final : public CatalogWindow {
    Q_OBJECT
  public:
    enum Column { Vehicle, Tank, LogFirstDay, LogOdometer, LogLastDay, ColumnCount };

    explicit VehiclesWindow(CatalogAsk::OpenStore openStore, QWidget* parent = nullptr);
    struct Row {
        VehicleProfile profile;
        std::optional<MileageStart> start;
    };
    const std::vector<Row>& vehicles() const { return m_vehicles; }
    QStandardItemModel* model() const { return m_model; }

  public slots:
    void reload() override;

  private:
    void edited(int row, int column);
    void tankEdited(int row);
    void logEdited(int row);
    void fill(int row);

    std::vector<Row> m_vehicles;
    QStandardItemModel* m_model;
    QTableView* m_table;
    bool m_filling = false;
};
