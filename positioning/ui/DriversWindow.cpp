/*
 * Lists driver identifiers with their names and writes the operator's changes to the history
 * catalog. reload reads the drivers into m_drivers and rebuilds the model in the same order, so a
 * table row is also an index into m_drivers; renaming and removal depend on this. Changes are
 * passed to the base class's change as a function on the catalog together with the text for
 * success. The constructor leaves the table empty until reload runs.
 */
#include "DriversWindow.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

DriversWindow::DriversWindow(CatalogAsk::OpenStore openStore, QWidget* parent)
    : CatalogWindow(std::move(openStore), parent) {
    setObjectName(QStringLiteral("DriversWindow"));
    setWindowTitle(QStringLiteral("Kierowcy"));
    m_model = new QStandardItemModel(0, 2, this);
    m_model->setHorizontalHeaderLabels({QStringLiteral("Identyfikator"), QStringLiteral("Kierowca")});
    m_table = listTable(m_model, "tvKierowcy");
    // Double-click or the edit key opens an editor, but only in the name column, because reload
    // marks the identifier items as not editable.
    m_table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    m_table->horizontalHeader()->setStretchLastSection(true);
    auto* add = button(QStringLiteral("Dodaj…"), "btDodaj");
    auto* remove = button(QStringLiteral("Usuń"), "btUsun");
    auto* import = button(QStringLiteral("Wczytaj CSV…"), "btWczytaj");
    auto* exportButton = button(QStringLiteral("Zapisz CSV…"), "btZapisz");
    auto* close = button(QStringLiteral("Zamknij"), "btZamknij");
    auto* note =
        new QLabel(QStringLiteral("Nazwę zmienia się na liście (dwukrotne kliknięcie). Identyfikator, "
                                  "którego tu nie ma, raporty pokazują tak, jak go przysłało urządzenie."),
                   this);
    note->setWordWrap(true);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {add, remove, import, exportButton})
        buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(note);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_status);
    layout->addLayout(buttons);
    resize(520, 480);
    connect(add, &QPushButton::clicked, this, &DriversWindow::addDriver);
    connect(remove, &QPushButton::clicked, this, &DriversWindow::removeDriver);
    connect(import, &QPushButton::clicked, this, &DriversWindow::importCsv);
    connect(exportButton, &QPushButton::clicked, this, &DriversWindow::exportCsv);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    // The model reports changes made by code as well as the operator's. m_filling masks those made
    // during reload, so that filling the table does not write the names back to the catalog.
    connect(m_model, &QStandardItemModel::itemChanged, this, [this](QStandardItem* item) {
        if (!m_filling) renamed(item->row());
    });
}

// Reads the drivers anew and rebuilds every row. If the store cannot be opened or read, m_drivers
// is emptied and the rows go with it, so the table does not offer rows that have no driver behind
// them.
void DriversWindow::reload() {
    try {
        m_drivers = m_openStore()->catalog().drivers();
    } catch (const std::exception& e) {
        m_drivers.clear();
        tell(QStringLiteral("Lista kierowców niedostępna: ") + QString::fromStdString(e.what()), true);
    }
    m_filling = true;
    m_model->setRowCount(0);
    for (const DriverName& d : m_drivers) {
        auto* id = new QStandardItem(QString::fromStdString(d.identifier));
        // The identifier is the key under which a driver is saved and removed, so it is fixed
        // here; renamed reads back only column 1.
        id->setEditable(false);
        m_model->appendRow({id, new QStandardItem(QString::fromStdString(d.name))});
    }
    m_filling = false;
    m_table->resizeColumnToContents(0);
}

// Works on a copy of the driver with the trimmed cell text, so " Jan " is saved as "Jan". When the
// save fails, reload replaces the typed text with the stored name.
void DriversWindow::renamed(int row) {
    if (row < 0 || row >= int(m_drivers.size())) return;
    DriverName d = m_drivers[std::size_t(row)];
    d.name = m_model->item(row, 1)->text().trimmed().toStdString();
    if (!change([&](HistoryCatalog& c) { c.saveDrivers({d}); },
                QStringLiteral("Zapisano: %1 to %2.")
                    .arg(QString::fromStdString(d.identifier), QString::fromStdString(d.name))))
        reload();
}

// The dialog starts from a blank driver; when it returns nothing, nothing is saved.
void DriversWindow::addDriver() {
    const auto d = m_ask.driver({}, QStringLiteral("Nowy kierowca"));
    if (!d) return;
    change([&](HistoryCatalog& c) { c.saveDrivers({*d}); },
           QStringLiteral("Dodano: %1 to %2.")
               .arg(QString::fromStdString(d->identifier), QString::fromStdString(d->name)));
}

void DriversWindow::removeDriver() {
    // Without a current cell the row is -1 and the method ends before asking.
    const int row = m_table->currentIndex().row();
    if (row < 0 || row >= int(m_drivers.size())) return;
    // A copy, since m_drivers may be refilled before the text for success is made. Removal goes by
    // identifier, so two drivers with the same name are not confused.
    const DriverName d = m_drivers[std::size_t(row)];
    if (!m_ask.yes(QStringLiteral("Usunąć kierowcę %1 (%2)?")
                       .arg(QString::fromStdString(d.name), QString::fromStdString(d.identifier))))
        return;
    change([&](HistoryCatalog& c) { c.removeDriver(d.identifier); },
           QStringLiteral("Usunięto kierowcę %1.").arg(QString::fromStdString(d.identifier)));
}

// The base's template has the same name and is hidden by this slot, hence the qualified call. The
// items read from the file are handed to saveDrivers in one call.
void DriversWindow::importCsv() {
    CatalogWindow::importCsv<DriverName>(QStringLiteral("kierowcy.csv"), ReadDriversCsv,
                                         QStringLiteral("kierowców"),
                                         [](HistoryCatalog& c, const auto& items) { c.saveDrivers(items); });
}

// Writes m_drivers as last loaded, without reading the store again; after a failed reload that
// list is empty.
void DriversWindow::exportCsv() {
    CatalogWindow::exportCsv(QStringLiteral("kierowcy.csv"), DriversCsv(m_drivers),
                             QStringLiteral("kierowców"), m_drivers.size());
}
