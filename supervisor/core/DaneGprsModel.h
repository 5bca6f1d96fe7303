#pragma once

// moc of Qt 6.4 cannot parse the C++20 library headers these bring in.
#ifndef Q_MOC_RUN
#include "AktualneFormat.h"
#endif

#include <QAbstractTableModel>

#include <vector>

// daneGPRS: the GPRS file as the last tick read it, the fourteen columns the Supervisor keeps.
class DaneGprsModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit DaneGprsModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    const std::vector<aktualne::VehicleRow>& rows() const { return m_rows; }
    void setRows(std::vector<aktualne::VehicleRow> rows);

  private:
    std::vector<aktualne::VehicleRow> m_rows;
};
