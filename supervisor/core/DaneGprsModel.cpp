#include "DaneGprsModel.h"

#include "Cp1250.h"

#include <array>

namespace {

using namespace aktualne;

// The server's columns without GRUPA and PROBA_ODCZYTU.
constexpr std::array<VehicleColumn, 14> Columns = {
    colNAZWA,      colOPIS,     colKIEROWCA, colPREDKOSC,         colGPS,       colSILNIK,  colPUNKTY,
    colVGRANICZNA, colLICENCJA, colPALIWO,   colLICZNIK_ODCZYTOW, colSZEROKOSC, colDLUGOSC, colODCZYT};

} // namespace

DaneGprsModel::DaneGprsModel(QObject* parent) : QAbstractTableModel(parent) {
    setObjectName(QStringLiteral("daneGPRS"));
}

int DaneGprsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

int DaneGprsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(Columns.size());
}

QVariant DaneGprsModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) return {};
    const VehicleRow& row = m_rows[size_t(index.row())];
    const VehicleColumn column = Columns.at(size_t(index.column()));
    if (const std::string* text = textField(row, column)) return FromCp1250(*text);
    if (column == colLICZNIK_ODCZYTOW)
        return row.LICZNIK_ODCZYTOW ? QString::number(*row.LICZNIK_ODCZYTOW) : QString();
    return row.ODCZYT ? QString::fromStdString(row.ODCZYT->slashText()) : QString();
}

QVariant DaneGprsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return {};
    return QString::fromLatin1(vehicleColumn(Columns[size_t(section)]).name);
}

void DaneGprsModel::setRows(std::vector<VehicleRow> rows) {
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}
