#include "FleetView.h"

#include "Cp1250.h"
#include "MapView.h"
#include "VehicleGridModel.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>

namespace {
const char* const userAgent = "Beaconhall/1.1 (KESTA, serwer pozycjonowania)";
} // namespace

FleetView::FleetView(QTableView* grid, VehicleGridModel* model, const Clock& clock, QWidget* parent)
    : QWidget(parent), m_grid(grid), m_model(model), m_clock(clock) {
    setObjectName(QStringLiteral("pnFlota"));
    auto* strip = new QHBoxLayout;
    strip->setContentsMargins(0, 0, 0, 0);
    auto label = [&](const char* name) {
        auto* l = new QLabel(this);
        l->setObjectName(QString::fromLatin1(name));
        strip->addWidget(l);
        strip->addSpacing(14);
        return l;
    };
    m_vehicles = label("lbPojazdy");
    m_silent = label("lbBezRaportu");
    m_tooFast = label("lbZaSzybko");
    m_downloads = label("lbPobierane");
    m_onlySilent = new QCheckBox(QStringLiteral("Tylko bez raportu"), this);
    m_onlySilent->setObjectName(QStringLiteral("chkTylkoBezRaportu"));
    strip->addWidget(m_onlySilent);
    strip->addStretch(1);
    m_fit = new QPushButton(QStringLiteral("Pokaż wszystkie na mapie"), this);
    m_fit->setObjectName(QStringLiteral("btnPokazWszystkie"));
    strip->addWidget(m_fit);

    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setObjectName(QStringLiteral("splMapa"));
    m_splitter->setChildrenCollapsible(false);
    if (QWidget* holder = grid->parentWidget(); holder && holder->layout())
        delete holder->layout()->replaceWidget(grid, this);
    m_map = new MapView(this);
    m_map->setObjectName(QStringLiteral("mapa"));
    m_map->setGroupText(QStringLiteral("Pojazdy w tym miejscu: %1 (kliknij, aby przybliżyć)"));
    m_map->setTooltipSource([this](const QString& id) { return tooltipOf(id); });
    m_splitter->addWidget(grid);
    m_splitter->addWidget(m_map);
    m_splitter->setStretchFactor(0, 1);
    m_splitter->setStretchFactor(1, 1);
    // Halves to begin with: the grid alone would ask for all its columns' width.
    m_splitter->setSizes({500, 500});
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addLayout(strip);
    column->addWidget(m_splitter, 1);

    m_refresh.setSingleShot(true);
    m_refresh.setInterval(100);
    connect(&m_refresh, &QTimer::timeout, this, &FleetView::refresh);
    m_tick.setInterval(5000);
    connect(&m_tick, &QTimer::timeout, this, &FleetView::tick);
    m_tick.start();
    m_downloadPoll.setInterval(250);
    connect(&m_downloadPoll, &QTimer::timeout, this, &FleetView::pollDownloads);

    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { m_rebuilding = true; });
    connect(m_model, &QAbstractItemModel::modelReset, this, &FleetView::modelReset);
    // The vehicle the dispatcher chose is the selected row. The cursor the grid takes by itself when
    // the window is activated chooses nothing: the map neither marks it nor stops following the fleet.
    connect(grid->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        const QModelIndexList rows = m_grid->selectionModel()->selectedRows();
        gridRowChanged(rows.isEmpty() ? QModelIndex() : rows.first());
    });
    connect(m_map, &MapView::markerClicked, this, &FleetView::markerClicked);
    // The whole fleet, and the map follows it again.
    connect(m_fit, &QPushButton::clicked, this, [this] {
        m_centredOnRow = false;
        m_map->fitAll();
    });
    connect(m_onlySilent, &QCheckBox::toggled, m_model, &VehicleGridModel::setOnlySilent);
    m_model->setNow(m_clock.now());
    showCounts();
}

void FleetView::applySettings(const MapSettings& settings, const QString& defaultTileUrl,
                              const QString& cacheFolder) {
    TileLoader::Options tiles;
    tiles.urlTemplate = settings.tileUrl ? FromCp1250(*settings.tileUrl) : defaultTileUrl;
    tiles.userAgent = QString::fromLatin1(userAgent);
    tiles.cacheFolder = cacheFolder;
    tiles.cacheBytes = qint64(settings.tileCacheMB) << 20;
    m_map->setTiles(tiles, FromCp1250(settings.attribution));
    m_silentMinutes = settings.silentMinutes;
    m_model->setSilentMinutes(m_silentMinutes);
    showCounts();
    tick();
}

void FleetView::watchDownloads(const DownloadBoard* board) {
    m_board = board;
    m_downloadPoll.start();
}

void FleetView::modelReset() {
    // The cursor comes back to its row number right after the rebuild, in the same turn.
    QTimer::singleShot(0, this, [this] { m_rebuilding = false; });
    if (m_model->snapshot().get() == m_shownSnapshot) return; // sorted or filtered only
    m_shownSnapshot = m_model->snapshot().get();
    if (!m_refresh.isActive()) m_refresh.start();
}

void FleetView::refresh() {
    m_refresh.stop();
    // One moment for the map, the counts and the grid's colours, so they never disagree.
    const DateTime now = m_clock.now();
    m_model->setNow(now);
    const VehicleSnapshot& snapshot = m_model->snapshot();
    static const std::vector<VehicleRow> none;
    QVector<MapMarker> markers = FleetMarkers(snapshot ? *snapshot : none, now, m_silentMinutes, m_counts);
    // Until the operator takes the map in hand it shows the whole fleet, as vehicles come in and as
    // they drive out of the view; otherwise it stays still.
    const qsizetype count = markers.size();
    m_map->setMarkers(std::move(markers));
    if (!m_map->userMoved() && !m_centredOnRow &&
        (count != m_fittedMarkers || !m_map->holdsAllMarkers(FollowMargins))) {
        m_fittedMarkers = count;
        m_map->fitAll();
    }
    showCounts();
}

QString FleetView::tooltipOf(const QString& id) const {
    const VehicleSnapshot& snapshot = m_model->snapshot();
    if (!snapshot) return {};
    // The copy is in NAZWA order, as the table is.
    const std::string nazwa = ToCp1250(id);
    const auto it =
        std::lower_bound(snapshot->begin(), snapshot->end(), nazwa,
                         [](const VehicleRow& r, const std::string& key) { return r.NAZWA < key; });
    if (it == snapshot->end() || it->NAZWA != nazwa) return {};
    return VehicleTooltip(*it, m_clock.now(), m_silentMinutes);
}

void FleetView::tick() {
    refresh();
}

void FleetView::pollDownloads() {
    if (!m_board) return;
    auto downloads = m_board->changedSince(m_boardVersion);
    if (!downloads) return;
    m_downloadsUnderWay = int(std::count_if(downloads->begin(), downloads->end(),
                                            [](const auto& entry) { return !entry.second.finished(); }));
    m_model->setDownloads(std::move(*downloads));
    showCounts();
}

void FleetView::showCounts() {
    m_vehicles->setText(
        QStringLiteral("Pojazdy: %1 (na mapie %2)").arg(m_counts.vehicles).arg(m_counts.onMap));
    m_silent->setText(QStringLiteral("Bez raportu > %1 min: %2").arg(m_silentMinutes).arg(m_counts.silent));
    m_silent->setStyleSheet(m_counts.silent ? QStringLiteral("color: #555; font-weight: bold;") : QString());
    m_tooFast->setText(QStringLiteral("Za szybko: %1").arg(m_counts.tooFast));
    m_tooFast->setStyleSheet(m_counts.tooFast ? QStringLiteral("color: #b00000; font-weight: bold;")
                                              : QString());
    m_downloads->setText(QStringLiteral("Pobieranie danych: %1").arg(m_downloadsUnderWay));
    m_downloads->setStyleSheet(m_downloadsUnderWay ? QStringLiteral("color: #14469a; font-weight: bold;")
                                                   : QString());
}

void FleetView::gridRowChanged(const QModelIndex& current) {
    const VehicleRow* row = m_model->rowAt(current.row());
    const QString id = row ? FromCp1250(row->NAZWA) : QString();
    m_map->setSelected(id);
    if (!id.isEmpty() && !m_rebuilding && !m_fromMap) m_centredOnRow = m_map->centreOn(id) || m_centredOnRow;
}

void FleetView::markerClicked(const QString& id) {
    const std::string nazwa = ToCp1250(id);
    int row = m_model->rowOf(nazwa);
    if (row < 0 && m_model->onlySilent()) {
        m_onlySilent->setChecked(false);
        row = m_model->rowOf(nazwa);
    }
    if (row < 0) return;
    m_fromMap = true;
    const QModelIndex index = m_model->index(row, std::max(0, m_grid->currentIndex().column()));
    m_grid->setCurrentIndex(index);
    m_grid->scrollTo(index);
    m_fromMap = false;
}
