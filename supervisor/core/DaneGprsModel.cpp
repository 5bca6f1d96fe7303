#include "DaneGprsModel.h"

#include "Cp1250.h"

#include <array>

namespace {

// The server's columns without GRUPA and PROBA_ODCZYTU.
constexpr std::array<aktualne::VehicleColumn, 14> Columns = {
    aktualne::colNAZWA, aktualne::colOPIS, aktualne::colKIEROWCA, aktualne::colPREDKOSC, aktualne::colGPS,
    aktualne::colSILNIK, aktualne::colPUNKTY, aktualne::colVGRANICZNA, aktualne::colLICENCJA,
    aktualne::colPALIWO, aktualne::colLICZNIK_ODCZYTOW, aktualne::colSZEROKOSC, aktualne::colDLUGOSC,
    aktualne::colODCZYT};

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
    const aktualne::VehicleRow& row = m_rows[size_t(index.row())];
    const aktualne::VehicleColumn column = Columns.at(size_t(index.column()));
    if (const std::string* text = aktualne::textField(row, column)) return FromCp1250(*text);
    if (column == aktualne::colLICZNIK_ODCZYTOW)
        return row.LICZNIK_ODCZYTOW ? QString::number(*row.LICZNIK_ODCZYTOW) : QString();
    return row.ODCZYT ? QString::fromStdString(row.ODCZYT->slashText()) : QString();
}

QVariant DaneGprsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return {};
    return QString::fromLatin1(aktualne::vehicleColumn(Columns[size_t(section)]).name);
}

void DaneGprsModel::setRows(std::vector<aktualne::VehicleRow> rows) {
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}
