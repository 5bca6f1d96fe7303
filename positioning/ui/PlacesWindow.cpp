/*
 * Lists the places in a table, draws them as circles on a map, and changes them through the
 * catalog. reload() reads them into m_places and fills the table in the same order, so row i is
 * m_places[i]; current() and select() depend on that. An edit asks through m_ask and then passes
 * change() the work to do on the catalog. Adding takes two steps: the checked button arms the map,
 * and the next click on it gives the centre.
 */
#include "PlacesWindow.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

namespace {
namespace places_window {
// The number is formatted without grouping, so the one point is the decimal point: 52.2297 with
// five decimals becomes "52,22970".
QString decimal(double v, int decimals) {
    return QString::number(v, 'f', decimals).replace(QLatin1Char('.'), QLatin1Char(','));
}

const QColor placeColour(0, 121, 107);
} // namespace places_window
} // namespace

using namespace places_window;

PlacesWindow::PlacesWindow(CatalogAsk::OpenStore openStore, QWidget* parent)
    : CatalogWindow(std::move(openStore), parent) {
    setObjectName(QStringLiteral("PlacesWindow"));
    setWindowTitle(QStringLiteral("Miejsca"));
    m_model = new QStandardItemModel(0, 4, this);
    m_model->setHorizontalHeaderLabels({QStringLiteral("Nazwa"), QStringLiteral("Szerokość"),
                                        QStringLiteral("Długość"), QStringLiteral("Promień [m]")});
    m_table = listTable(m_model, "tvMiejsca");
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_map = new MapView(this);
    m_map->setObjectName(QStringLiteral("mapMiejsca"));
    m_map->setMinimumSize(420, 320);
    m_map->setTiles({}, {});

    m_add = button(QStringLiteral("Dodaj na mapie…"), "btDodaj");
    m_add->setCheckable(true);
    m_edit = button(QStringLiteral("Zmień…"), "btZmien");
    m_remove = button(QStringLiteral("Usuń"), "btUsun");
    auto* import = button(QStringLiteral("Wczytaj CSV…"), "btWczytaj");
    auto* exportButton = button(QStringLiteral("Zapisz CSV…"), "btZapisz");
    auto* close = button(QStringLiteral("Zamknij"), "btZamknij");

    auto* list = new QWidget(this);
    auto* listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->addWidget(m_table, 1);
    auto* edits = new QHBoxLayout;
    for (QPushButton* b : {m_add, m_edit, m_remove})
        edits->addWidget(b);
    edits->addStretch();
    listLayout->addLayout(edits);
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->addWidget(list);
    split->addWidget(m_map);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 1);
    list->setMinimumWidth(440);
    auto* files = new QHBoxLayout;
    files->addWidget(import);
    files->addWidget(exportButton);
    files->addStretch();
    files->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(split, 1);
    layout->addWidget(m_status);
    layout->addLayout(files);
    resize(1100, 620);

    connect(m_add, &QPushButton::clicked, this, &PlacesWindow::addPlace);
    connect(m_edit, &QPushButton::clicked, this, &PlacesWindow::editPlace);
    connect(m_remove, &QPushButton::clicked, this, &PlacesWindow::removePlace);
    connect(import, &QPushButton::clicked, this, &PlacesWindow::importCsv);
    connect(exportButton, &QPushButton::clicked, this, &PlacesWindow::exportCsv);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    connect(m_map, &MapView::mapClicked, this, &PlacesWindow::mapClicked);
    connect(m_table, &QTableView::doubleClicked, this, &PlacesWindow::editPlace);
    // The connection is to the table's present selection model; giving the table another model
    // later would replace that and lose it. The map moves only when the place's centre lies
    // outside the widget, and keeps its zoom.
    connect(m_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] {
        drawPlaces();
        if (const Place* p = current())
            if (!m_map->rect().contains(m_map->screenPoint({p->latitude, p->longitude}).toPoint()))
                m_map->setView({p->latitude, p->longitude}, m_map->zoom());
    });
    m_edit->setEnabled(false);
    m_remove->setEnabled(false);
}

bool PlacesWindow::adding() const {
    return m_add->isChecked();
}

// The pointer leads into m_places and holds only until the next reload(). With no current row the
// index is -1 and the result null.
const Place* PlacesWindow::current() const {
    const int row = m_table->currentIndex().row();
    return row >= 0 && row < int(m_places.size()) ? &m_places[std::size_t(row)] : nullptr;
}

void PlacesWindow::reload() {
    // The choice is remembered by id, since a place may come back on another row, and it must be
    // read before m_places is replaced.
    const std::int64_t selected = current() ? current()->id : 0;
    try {
        m_places = m_openStore()->catalog().places();
    } catch (const std::exception& e) {
        // After a failed read the list is emptied, so the window shows the message and no places
        // from an earlier read.
        m_places.clear();
        tell(QStringLiteral("Miejsca niedostępne: ") + QString::fromStdString(e.what()), true);
    }
    m_model->setRowCount(0);
    // Rows must be appended in the order of m_places, and the table must not be sorted on its own,
    // or current() would return the wrong place.
    for (const Place& p : m_places) {
        QList<QStandardItem*> row = {new QStandardItem(QString::fromStdString(p.name)),
                                     new QStandardItem(decimal(p.latitude, 5)),
                                     new QStandardItem(decimal(p.longitude, 5)),
                                     new QStandardItem(QString::number(p.radiusM, 'f', 0))};
        for (int c = 1; c < 4; ++c)
            row[c]->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_model->appendRow(row);
    }
    m_table->resizeColumnsToContents();
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    // The row is chosen before drawing because the highlighted circle follows current(). The
    // drawing is called outright as well, since the current row may not have changed and then no
    // signal would bring it about.
    select(selected);
    drawPlaces();
    // The map is fitted once, at the first load that has places; later reloads leave the view
    // where the user put it. An empty or failed load doesn't use up that one time.
    if (!m_fitted && !m_places.empty()) {
        m_map->fitAll();
        m_fitted = true;
    }
}

// selectRow() makes the row current as well as selected. When the id is not found both are
// cleared, because current() reads the current index and not the selection.
void PlacesWindow::select(std::int64_t id) {
    for (std::size_t i = 0; i < m_places.size(); ++i)
        if (m_places[i].id == id) return m_table->selectRow(int(i));
    m_table->clearSelection();
    m_table->setCurrentIndex({});
}

// Runs after each change of row or list: it enables the two buttons that need a chosen place and
// replaces the whole set of circles.
void PlacesWindow::drawPlaces() {
    const Place* chosen = current();
    m_edit->setEnabled(chosen);
    m_remove->setEnabled(chosen);
    QVector<MapCircle> circles;
    for (const Place& p : m_places)
        circles.push_back({{p.latitude, p.longitude},
                           p.radiusM,
                           QString::fromStdString(p.name),
                           placeColour,
                           chosen && chosen->id == p.id});
    m_map->setCircles(std::move(circles));
}

// The button has already toggled when clicked arrives, so adding() tells the new state: a first
// click arms the map, a second one calls it off.
void PlacesWindow::addPlace() {
    if (adding()) {
        tell(QStringLiteral("Kliknij na mapie środek nowego miejsca."));
        m_map->setCursor(Qt::CrossCursor);
    } else {
        tell({});
        m_map->setCursor(Qt::OpenHandCursor);
    }
}

void PlacesWindow::mapClicked(mercator::LatLon where) {
    if (!adding()) return;
    // The mode ends before the dialog opens, so one click makes at most one place and a cancelled
    // dialog leaves the map disarmed. setChecked() doesn't emit clicked, so addPlace() doesn't run
    // and the cursor is put back here.
    m_add->setChecked(false);
    m_map->setCursor(Qt::OpenHandCursor);
    Place proposed;
    proposed.latitude = where.lat;
    proposed.longitude = where.lon;
    const auto place = m_ask.place(proposed, QStringLiteral("Nowe miejsce"));
    if (!place) return tell({});
    // A new place's id is known only once it is saved, so the work hands it out through this
    // variable. select() then finds it only if m_places already holds the new place.
    std::int64_t id = 0;
    if (change([&](HistoryCatalog& c) { id = c.savePlaces({*place}).front(); },
               QStringLiteral("Dodano miejsce „%1”.").arg(QString::fromStdString(place->name))))
        select(id);
}

void PlacesWindow::editPlace() {
    const Place* chosen = current();
    if (!chosen) return;
    const auto place = m_ask.place(*chosen, QStringLiteral("Miejsce"));
    if (!place) return;
    change([&](HistoryCatalog& c) { c.savePlaces({*place}); },
           QStringLiteral("Zapisano miejsce „%1”.").arg(QString::fromStdString(place->name)));
    drawPlaces();
}

void PlacesWindow::removePlace() {
    const Place* chosen = current();
    if (!chosen) return;
    // A copy, because the pointer would dangle if m_places were reloaded while the question is
    // open or during the change; the id and the name are still needed then.
    const Place gone = *chosen;
    if (!m_ask.yes(QStringLiteral("Usunąć miejsce „%1”?").arg(QString::fromStdString(gone.name)))) return;
    change([&](HistoryCatalog& c) { c.removePlace(gone.id); },
           QStringLiteral("Usunięto miejsce „%1”.").arg(QString::fromStdString(gone.name)));
}

void PlacesWindow::importCsv() {
    // The class name is needed: this method hides the base's template of the same name.
    CatalogWindow::importCsv<Place>(QStringLiteral("miejsca.csv"), ReadPlacesCsv, QStringLiteral("miejsc"),
                                    [](HistoryCatalog& c, const auto& items) { c.savePlaces(items); });
}

void PlacesWindow::exportCsv() {
    // What is written is the list as last loaded, not a fresh read of the store.
    CatalogWindow::exportCsv(QStringLiteral("miejsca.csv"), PlacesCsv(m_places), QStringLiteral("miejsc"),
                             m_places.size());
}
