#include "VehiclesWindow.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include <map>

VehiclesWindow::VehiclesWindow(CatalogAsk::OpenStore openStore, QWidget* parent)
    : CatalogWindow(std::move(openStore), parent) {
    setObjectName(QStringLiteral("VehiclesWindow"));
    setWindowTitle(QStringLiteral("Pojazdy"));
    m_model = new QStandardItemModel(0, 2, this);
    m_model->setHorizontalHeaderLabels({QStringLiteral("Pojazd"), QStringLiteral("Zbiornik paliwa [l]")});
    m_table = listTable(m_model, "tvPojazdy");
    m_table->setSelectionBehavior(QAbstractItemView::SelectItems);
    m_table->setEditTriggers(QAbstractItemView::AllEditTriggers);
    m_table->horizontalHeader()->setStretchLastSection(true);
    auto* note = new QLabel(QStringLiteral("Pojemność zbiornika zamienia procenty czujnika paliwa na litry w "
                                           "podsumowaniach. Puste pole: nieznana."),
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
    resize(420, 480);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    connect(m_model, &QStandardItemModel::itemChanged, this, [this](QStandardItem* item) {
        if (!m_filling) edited(item->row());
    });
}

void VehiclesWindow::reload() {
    m_vehicles.clear();
    try {
        auto store = m_openStore();
        std::map<std::string, std::optional<double>> all;
        for (const std::string& v : store->vehicles())
            all[v];
        for (const VehicleProfile& p : store->catalog().vehicleProfiles())
            all[p.vehicle] = p.tankLitres;
        for (const auto& [vehicle, tank] : all)
            m_vehicles.push_back({vehicle, tank});
    } catch (const std::exception& e) {
        tell(QStringLiteral("Lista pojazdów niedostępna: ") + QString::fromStdString(e.what()), true);
    }
    m_filling = true;
    m_model->setRowCount(0);
    for (const VehicleProfile& v : m_vehicles) {
        auto* name = new QStandardItem(QString::fromStdString(v.vehicle));
        name->setEditable(false);
        auto* tank = new QStandardItem(v.tankLitres ? QString::number(*v.tankLitres, 'g', 6).replace('.', ',')
                                                    : QString());
        tank->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_model->appendRow({name, tank});
    }
    m_filling = false;
    m_table->resizeColumnToContents(0);
}

void VehiclesWindow::edited(int row) {
    if (row < 0 || row >= int(m_vehicles.size())) return;
    VehicleProfile v = m_vehicles[std::size_t(row)];
    const QString text = m_model->item(row, 1)->text().trimmed().replace(',', '.');
    bool ok = true;
    v.tankLitres = text.isEmpty() ? std::nullopt : std::optional<double>(text.toDouble(&ok));
    if (!ok) {
        tell(QStringLiteral("„%1” nie jest liczbą litrów.").arg(m_model->item(row, 1)->text()), true);
        m_filling = true;
        m_model->item(row, 1)->setText(
            m_vehicles[std::size_t(row)].tankLitres
                ? QString::number(*m_vehicles[std::size_t(row)].tankLitres, 'g', 6).replace('.', ',')
                : QString());
        m_filling = false;
        return;
    }
    if (!change([&](HistoryCatalog& c) { c.saveVehicleProfile(v); },
                v.tankLitres
                    ? QStringLiteral("Zbiornik %1: %2 l.")
                          .arg(QString::fromStdString(v.vehicle),
                               QString::number(*v.tankLitres).replace('.', ','))
                    : QStringLiteral("Zbiornik %1: nieznany.").arg(QString::fromStdString(v.vehicle))))
        reload();
}
