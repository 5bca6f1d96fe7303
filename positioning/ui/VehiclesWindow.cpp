/*
 * Shows one editable table row per vehicle and writes each accepted edit to the catalog straight
 * away. reload merges three lists from the store into m_vehicles, whose index is also the table's
 * row number. A changed cell goes through edited to tankEdited or logEdited, which parse the text,
 * save through change and reload when that returns false. m_filling separates the window's own
 * cell writes from the operator's, so filling the table saves nothing.
 */
#include "VehiclesWindow.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include <map>

namespace {
namespace vehicles_window {

// Up to ten significant digits with a decimal comma: 62.5 becomes "62,5", which readNumber turns
// back into 62.5. No value gives an empty cell.
QString numberText(const std::optional<double>& v) {
    return v ? QString::number(*v, 'g', 10).replace('.', ',') : QString();
}

QString dayText(const std::optional<DateTime>& d) {
    return d ? QString::fromStdString(d->isoDate()) : QString();
}

// Empty is none; nothing when the text is no number.
std::optional<std::optional<double>> readNumber(const QString& text) {
    // Comma and point both work as the decimal mark, but grouping does not: "1.200,5" becomes
    // "1.200.5" and is refused.
    const QString t = text.trimmed().replace(',', '.');
    if (t.isEmpty()) return std::optional<double>();
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok) return std::nullopt;
    return std::optional<double>(v);
}

// The outer optional says whether the text could be read, the inner one whether a day was given.
// An empty cell gives a set outer and an empty inner value; text that parseDate rejects gives
// nullopt. Callers must test the outer one first.
std::optional<std::optional<DateTime>> readDay(const QString& text) {
    const std::string t = text.trimmed().toStdString();
    if (t.empty()) return std::optional<DateTime>();
    const auto d = DateTime::parseDate(t);
    if (!d) return std::nullopt;
    return std::optional<DateTime>(*d);
}

} // namespace vehicles_window
} // namespace

using namespace vehicles_window;

VehiclesWindow::VehiclesWindow(CatalogAsk::OpenStore openStore, QWidget* parent)
    : CatalogWindow(std::move(openStore), parent) {
    setObjectName(QStringLiteral("VehiclesWindow"));
    setWindowTitle(QStringLiteral("Pojazdy"));
    m_model = new QStandardItemModel(0, ColumnCount, this);
    // The titles must stand in the order of the Column enum, since cells are addressed by its
    // values.
    m_model->setHorizontalHeaderLabels({QStringLiteral("Pojazd"), QStringLiteral("Zbiornik paliwa [l]"),
                                        QStringLiteral("Początek ewidencji"),
                                        QStringLiteral("Licznik na początku [km]"),
                                        QStringLiteral("Koniec ewidencji")});
    m_table = listTable(m_model, "tvPojazdy");
    m_table->setSelectionBehavior(QAbstractItemView::SelectItems);
    m_table->setEditTriggers(QAbstractItemView::AllEditTriggers);
    m_table->horizontalHeader()->setStretchLastSection(true);
    auto* note =
        new QLabel(QStringLiteral("Pojemność zbiornika zamienia procenty czujnika paliwa na litry w "
                                  "podsumowaniach. Ewidencja przebiegu zaczyna się w dniu jej początku "
                                  "od stanu licznika wpisanego tu raz (dzień RRRR-MM-DD); koniec "
                                  "ewidencji, gdy pojazd przestaje służyć firmie. Puste pole: nieznane."),
                   this);
    note->setWordWrap(true);
    auto* close = button(QStringLiteral("Zamknij"), "btZamknij");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(note);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_status);
    layout->addLayout(buttons);
    resize(680, 480);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    // itemChanged is emitted for changes made by code as well as by typing, hence the check of
    // m_filling.
    connect(m_model, &QStandardItemModel::itemChanged, this, [this](QStandardItem* item) {
        if (!m_filling) edited(item->row(), item->column());
    });
}

void VehiclesWindow::reload() {
    // m_vehicles is filled only after all the reads have succeeded, so a failure to open or read
    // the store leaves an empty table and a message.
    m_vehicles.clear();
    try {
        auto store = m_openStore();
        // Keyed by name, so a vehicle found in several of the lists gets one row and one found in
        // a single list still gets its own. The map also puts the rows in name order.
        std::map<std::string, Row> all;
        for (const std::string& v : store->vehicles())
            all[v].profile.vehicle = v;
        for (const VehicleProfile& p : store->catalog().vehicleProfiles())
            all[p.vehicle].profile = p;
        for (const MileageStart& s : store->catalog().mileageStarts()) {
            // A vehicle may occur only among the mileage starts; its new Row would then have an
            // empty profile name, which the cells and the saves rely on.
            all[s.vehicle].profile.vehicle = s.vehicle;
            all[s.vehicle].start = s;
        }
        for (auto& [vehicle, row] : all)
            m_vehicles.push_back(std::move(row));
    } catch (const std::exception& e) {
        tell(QStringLiteral("Lista pojazdów niedostępna: ") + QString::fromStdString(e.what()), true);
    }
    m_filling = true;
    m_model->setRowCount(0);
    for (std::size_t i = 0; i < m_vehicles.size(); ++i) {
        QList<QStandardItem*> items;
        for (int c = 0; c < ColumnCount; ++c)
            items << new QStandardItem;
        // The name is the key under which edits are saved, so it cannot be changed here.
        items[Vehicle]->setEditable(false);
        for (int c : {int(Tank), int(LogOdometer)})
            items[c]->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // Appended before it is filled, because fill reaches the cells through the model.
        m_model->appendRow(items);
        fill(m_model->rowCount() - 1);
    }
    m_filling = false;
    m_table->resizeColumnsToContents();
}

// The row's cells as the store holds them.
void VehiclesWindow::fill(int row) {
    const Row& v = m_vehicles[std::size_t(row)];
    // The earlier state is put back rather than false: within reload the flag must stay set until
    // the last row is done, while after a refused edit it returns to false.
    const bool was = m_filling;
    m_filling = true;
    m_model->item(row, Vehicle)->setText(QString::fromStdString(v.profile.vehicle));
    m_model->item(row, Tank)->setText(numberText(v.profile.tankLitres));
    m_model->item(row, LogFirstDay)
        ->setText(dayText(v.start ? std::optional(v.start->firstDay) : std::nullopt));
    m_model->item(row, LogOdometer)
        ->setText(numberText(v.start ? std::optional(v.start->odometerKm) : std::nullopt));
    m_model->item(row, LogLastDay)->setText(dayText(v.start ? v.start->lastDay : std::nullopt));
    m_filling = was;
}

void VehiclesWindow::edited(int row, int column) {
    if (row < 0 || row >= int(m_vehicles.size())) return;
    if (column == Tank) return tankEdited(row);
    // The three log cells form one record, so a change in any of them is checked and saved
    // together with the other two.
    if (column != Vehicle) logEdited(row);
}

void VehiclesWindow::tankEdited(int row) {
    // A copy is edited, so the profile's other fields are saved unchanged and m_vehicles keeps the
    // old value if the input is refused.
    VehicleProfile v = m_vehicles[std::size_t(row)].profile;
    const QString typed = m_model->item(row, Tank)->text();
    const auto tank = readNumber(typed);
    if (!tank) {
        tell(QStringLiteral("„%1” nie jest liczbą litrów.").arg(typed), true);
        return fill(row);
    }
    // An emptied cell reads as a valid empty value, so the size is saved as unknown.
    v.tankLitres = *tank;
    if (!change([&](HistoryCatalog& c) { c.saveVehicleProfile(v); },
                v.tankLitres
                    ? QStringLiteral("Zbiornik %1: %2 l.")
                          .arg(QString::fromStdString(v.vehicle), numberText(v.tankLitres))
                    : QStringLiteral("Zbiornik %1: nieznany.").arg(QString::fromStdString(v.vehicle))))
        reload();
}

// The log's start is saved once its day and odometer are both there; all three cells emptied take it
// away.
void VehiclesWindow::logEdited(int row) {
    const std::string vehicle = m_vehicles[std::size_t(row)].profile.vehicle;
    const QString name = QString::fromStdString(vehicle);
    const QString firstText = m_model->item(row, LogFirstDay)->text();
    const QString odometerText = m_model->item(row, LogOdometer)->text();
    const QString lastText = m_model->item(row, LogLastDay)->text();
    const auto first = readDay(firstText);
    const auto last = readDay(lastText);
    const auto odometer = readNumber(odometerText);
    if (!first || !last) {
        // Quotes the first day if that is the unreadable one, otherwise the last: with
        // "2026-03-01" and "maj" the message names "maj".
        tell(QStringLiteral("„%1” nie jest dniem: wpisz np. 2026-03-01.").arg(first ? lastText : firstText),
             true);
        return fill(row);
    }
    if (!odometer) {
        tell(QStringLiteral("„%1” nie jest liczbą kilometrów.").arg(odometerText), true);
        // fill rewrites the whole row from m_vehicles, so a first day typed but not yet saved is
        // dropped along with the bad odometer text.
        return fill(row);
    }
    if (!*first && !*odometer && !*last) {
        if (!change([&](HistoryCatalog& c) { c.removeMileageStart(vehicle); },
                    QStringLiteral("Ewidencja przebiegu %1: bez początku.").arg(name)))
            reload();
        return;
    }
    // Half a record is not saved, yet the cells are left as typed: after "2026-03-01" alone the
    // day stays in place while the odometer is entered. A last day on its own ends here too.
    if (!*first || !*odometer) {
        tell(QStringLiteral("Ewidencja przebiegu %1: wpisz dzień jej początku i stan licznika w tym dniu.")
                 .arg(name));
        return;
    }
    // The checks above guarantee both layers of first and odometer, so the double dereference is
    // valid. The last day may still be empty, which leaves the log without an end.
    const MileageStart start{vehicle, **first, **odometer, *last};
    if (!change([&](HistoryCatalog& c) { c.saveMileageStart(start); },
                QStringLiteral("Ewidencja przebiegu %1 od %2, licznik %3 km.")
                    .arg(name, dayText(start.firstDay), numberText(start.odometerKm))))
        reload();
}
