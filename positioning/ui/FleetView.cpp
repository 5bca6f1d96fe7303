#include "FleetView.h"

#include "ChosenVehicle.h"
#include "Cp1250.h"
#include "MapView.h"
#include "VehicleGridModel.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>

FleetView::FleetView(QTableView* grid, VehicleGridModel* model, const Clock& clock, QWidget* parent)
    : QWidget(parent), m_grid(grid), m_model(model), m_clock(clock) {
    setObjectName(QStringLiteral("pnFlota"));
    auto* strip = new QHBoxLayout;
    strip->setContentsMargins(0, 0, 0, 0);
    auto* searchLabel = new QLabel(QStringLiteral("Szukaj:"), this);
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("edSzukaj"));
    m_search->setPlaceholderText(QStringLiteral("nazwa pojazdu"));
    m_search->setClearButtonEnabled(true);
    m_search->setMaximumWidth(160);
    searchLabel->setBuddy(m_search);
    strip->addWidget(searchLabel);
    strip->addWidget(m_search);
    strip->addSpacing(14);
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

    connect(m_model, &QAbstractItemModel::modelReset, this, &FleetView::modelReset);
    // The cursor the grid takes by itself when the window is activated chooses nothing: the map
    // neither marks it nor stops following the fleet.
    m_chosen = new ChosenVehicle(grid, model);
    connect(m_chosen, &ChosenVehicle::changed, this, &FleetView::chosenChanged);
    connect(m_search, &QLineEdit::textEdited, this, &FleetView::searchFor);
    // Enter hands the keyboard to the grid on the vehicle found, where Enter opens its route.
    connect(m_search, &QLineEdit::returnPressed, m_grid, [this] { m_grid->setFocus(); });
    // Letters typed into the grid are a name looked for.
    grid->installEventFilter(this);
    connect(m_map, &MapView::markerClicked, this, &FleetView::markerClicked);
    // The whole fleet, and the map follows it again.
    connect(m_fit, &QPushButton::clicked, this, [this] {
        m_centredOnRow = false;
        m_map->fitAll();
    });
    connect(m_onlySilent, &QCheckBox::toggled, m_model, &VehicleGridModel::setOnlySilent);
    m_model->setNow(m_clock.now());
    showLegend();
    showCounts();
}

void FleetView::applySettings(const MapSettings& settings, const QString& defaultTileUrl,
                              const QString& cacheFolder) {
    TileLoader::Options tiles;
    tiles.urlTemplate = settings.tileUrl ? FromCp1250(*settings.tileUrl) : defaultTileUrl;
    tiles.userAgent = QString::fromLatin1(MapSettings::TileUserAgent);
    tiles.cacheFolder = cacheFolder;
    tiles.cacheBytes = qint64(settings.tileCacheMB) << 20;
    m_map->setTiles(tiles, FromCp1250(settings.attribution));
    m_silentMinutes = settings.silentMinutes;
    m_model->setSilentMinutes(m_silentMinutes);
    showLegend();
    showCounts();
    tick();
}

void FleetView::showLegend() {
    m_map->setLegend({
        {StateColour(VehicleState::Moving), false, 1, QStringLiteral("jazda")},
        {StateColour(VehicleState::Stopped), false, 1, QStringLiteral("postój")},
        {StateColour(VehicleState::Silent), false, 1, QStringLiteral("bez raportu > %1 min").arg(m_silentMinutes)},
        {StateColour(VehicleState::Moving), true, 1, QStringLiteral("za szybko")},
        {StateColour(VehicleState::Moving), false, 3, QStringLiteral("kilka razem")},
        {MapView::mixedColour(), false, 2, QStringLiteral("kilka, różne stany")},
    });
}

void FleetView::watchDownloads(const DownloadBoard* board) {
    m_board = board;
    m_downloadPoll.start();
}

void FleetView::modelReset() {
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

void FleetView::chosenChanged(const QString& id) {
    m_map->setSelected(id);
    if (!id.isEmpty() && !m_fromMap) m_centredOnRow = m_map->centreOn(id) || m_centredOnRow;
}

void FleetView::markerClicked(const QString& id) {
    const std::string nazwa = ToCp1250(id);
    if (m_model->rowOf(nazwa) < 0 && m_model->onlySilent()) m_onlySilent->setChecked(false);
    m_fromMap = true;
    m_chosen->choose(nazwa);
    m_fromMap = false;
}

void FleetView::searchFor(const QString& text) {
    const QString wanted = text.trimmed();
    bool found = wanted.isEmpty();
    if (const VehicleSnapshot& snapshot = m_model->snapshot(); snapshot && !found)
        for (const VehicleRow& row : *snapshot)
            if (m_model->shows(row) && FromCp1250(row.NAZWA).startsWith(wanted, Qt::CaseInsensitive)) {
                found = m_chosen->choose(row.NAZWA);
                break;
            }
    m_search->setStyleSheet(found ? QString() : QStringLiteral("QLineEdit { background: #ffd9d9; }"));
    m_search->setToolTip(found ? QString() : QStringLiteral("Żaden pojazd w tabeli nie ma takiej nazwy."));
}

bool FleetView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_grid && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const QString text = key->text();
        if (!(key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier)) && !text.isEmpty() &&
            text.at(0).isLetterOrNumber()) {
            m_search->setFocus();
            m_search->setText(text);
            searchFor(text);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
