#include "RouteWindow.h"

#include "FileIo.h"
#include "RouteExport.h"
#include "RouteLegs.h"
#include "RouteSums.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

namespace {
namespace route_window {
QString hoursText(std::chrono::seconds s) {
    const auto minutes = s.count() / 60;
    return QStringLiteral("%1 godz. %2 min").arg(minutes / 60).arg(minutes % 60);
}
} // namespace route_window
} // namespace

using namespace route_window;

RouteWindow::RouteWindow(OpenStore openStore, const Clock& clock, QWidget* parent)
    : QDialog(parent), m_openStore(std::move(openStore)), m_clock(clock),
      m_askFile([this](const QString& proposed, const QString& filter) {
          return QFileDialog::getSaveFileName(this, QStringLiteral("Zapisz trasę"), proposed, filter);
      }) {
    setObjectName(QStringLiteral("RouteWindow"));
    setWindowTitle(QStringLiteral("Trasa pojazdu"));
    m_vehicle = new QComboBox(this);
    m_vehicle->setObjectName(QStringLiteral("cbPojazd"));
    m_vehicle->setEditable(true);
    m_vehicle->setMinimumContentsLength(12);
    m_times = new RangeChooser(m_clock,
                               {RouteRange::Kind::LastHour, RouteRange::Kind::Today,
                                RouteRange::Kind::Yesterday, RouteRange::Kind::SevenDays},
                               this);
    connect(m_times, &RangeChooser::quickChosen, this, &RouteWindow::showRoute);
    m_show = new QPushButton(QStringLiteral("Pokaż"), this);
    m_show->setObjectName(QStringLiteral("btPokaz"));
    m_show->setDefault(true);
    m_gpx = new QPushButton(QStringLiteral("Zapisz GPX…"), this);
    m_gpx->setObjectName(QStringLiteral("btGpx"));
    m_csv = new QPushButton(QStringLiteral("Zapisz CSV…"), this);
    m_csv->setObjectName(QStringLiteral("btCsv"));
    auto* close = new QPushButton(QStringLiteral("Zamknij"), this);
    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("lbPodsumowanie"));
    m_summary->setWordWrap(true);
    m_model = new RouteModel(this);
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("tvPunkty"));
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 6);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_map = new MapView(this);
    m_map->setObjectName(QStringLiteral("mapTrasa"));
    m_map->setMinimumSize(360, 300);
    m_map->setTiles({}, {});
    m_map->setLegend(RouteLegend());
    m_legs = new QListWidget(this);
    m_legs->setObjectName(QStringLiteral("lwPrzejazdyPostoje"));
    m_legs->setToolTip(
        QStringLiteral("Przejazdy i postoje zakresu; kliknięcie przenosi odtwarzanie na ich początek."));
    m_playback = new RoutePlayback(this);
    m_playback->setObjectName(QStringLiteral("odtwarzanie"));

    auto* choose = new QHBoxLayout;
    choose->addWidget(new QLabel(QStringLiteral("Pojazd:"), this));
    choose->addWidget(m_vehicle);
    m_times->addTimesTo(choose);
    choose->addWidget(m_show);
    choose->addSpacing(12);
    m_times->addQuickTo(choose);
    choose->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_gpx);
    buttons->addWidget(m_csv);
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(choose);
    layout->addWidget(m_summary);
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->addWidget(m_map);
    auto* lists = new QSplitter(Qt::Vertical, split);
    lists->addWidget(m_legs);
    lists->addWidget(m_table);
    lists->setStretchFactor(0, 1);
    lists->setStretchFactor(1, 2);
    split->addWidget(lists);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 1);
    layout->addWidget(split, 1);
    layout->addWidget(m_playback);
    layout->addLayout(buttons);
    resize(1280, 720);

    m_gpx->setEnabled(false);
    m_csv->setEnabled(false);
    connect(m_show, &QPushButton::clicked, this, &RouteWindow::showRoute);
    connect(m_gpx, &QPushButton::clicked, this, &RouteWindow::saveGpx);
    connect(m_csv, &QPushButton::clicked, this, &RouteWindow::saveCsv);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    connect(m_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &RouteWindow::markSelected);
    connect(m_playback, &RoutePlayback::moved, this, [this](int point) {
        showMarkers();
        // The list follows the playback to the point it shows.
        if (point < 0 || m_table->currentIndex().row() == point) return;
        m_following = true;
        m_table->setCurrentIndex(m_model->index(point, 0));
        m_table->scrollTo(m_model->index(point, 0));
        m_following = false;
    });
    connect(m_legs, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0 && row < int(m_legList.size())) m_playback->setTime(m_legList[std::size_t(row)].from);
    });
}

void RouteWindow::openFor(const QString& vehicle) {
    selectVehicle(vehicle);
    const auto chosen = m_chosenRanges.find(vehicle);
    m_times->show(chosen != m_chosenRanges.end() ? chosen->second : RouteRange{},
                  chosen != m_chosenRanges.end());
}

void RouteWindow::setRange(const DateTime& from, const DateTime& to) {
    m_times->show({RouteRange::Kind::Fixed, from, to}, true);
}

void RouteWindow::setQuickRange(RouteRange::Kind kind) {
    m_times->show({kind, {}, {}}, true);
}

const RouteRange& RouteWindow::range() const {
    return m_times->range();
}

void RouteWindow::setMapTiles(TileLoader* tiles, const QString& attribution) {
    m_map->shareTiles(tiles, attribution);
}

void RouteWindow::showTrack() {
    QVector<mercator::LatLon> track, over;
    QVector<QColor> colours;
    for (const HistoryPoint& p : m_model->points()) {
        if (!p.latitude || !p.longitude || !p.gpsFix.value_or(true)) continue;
        track.push_back({*p.latitude, *p.longitude});
        colours.push_back(SpeedColour(SpeedBandOf(p)));
        if (IsOverLimit(p)) over.push_back(track.back());
    }
    m_map->setTrack(std::move(track), std::move(over), std::move(colours));
    showMarkers();
    m_map->fitAll();
}

// The stops numbered with their durations, the position now when the range reaches it, and the
// point played (or chosen in the list) above them.
void RouteWindow::showMarkers() {
    QVector<MapMarker> markers = StopMarkers(m_movement);
    const auto& points = m_model->points();
    if (m_reachesNow) {
        for (auto p = points.rbegin(); p != points.rend(); ++p)
            if (p->latitude && p->longitude) {
                MapMarker now;
                now.id = QStringLiteral("teraz");
                now.position = {*p->latitude, *p->longitude};
                now.label = QStringLiteral("teraz · ") + LocalTimeText(p->received).mid(11, 5);
                now.colour = QColor(0, 137, 123);
                now.tooltip = QStringLiteral("Ostatnia pozycja: ") + LocalTimeText(p->received);
                markers.push_back(now);
                break;
            }
    }
    const int shown = m_playback->shownPoint();
    if (shown >= 0 && std::size_t(shown) < points.size()) {
        const HistoryPoint& p = points[std::size_t(shown)];
        MapMarker m;
        m.id = QStringLiteral("odtwarzanie");
        m.position = {*p.latitude, *p.longitude};
        m.label = m_playback->shownText();
        m.colour = QColor(33, 33, 33);
        m.ring = IsOverLimit(p);
        m.tooltip = LocalTimeText(p.received) + QStringLiteral(" · ") + m_playback->shownText();
        markers.push_back(m);
    }
    m_map->setMarkers(markers);
    m_map->setSelected(shown >= 0 ? QStringLiteral("odtwarzanie") : QString());
}

// The point chosen in the list is where the playback stands.
void RouteWindow::markSelected() {
    if (m_following) return;
    const int row = m_table->currentIndex().row();
    const auto& points = m_model->points();
    if (row < 0 || row >= int(points.size())) return;
    m_playback->setTime(points[std::size_t(row)].received);
    if (m_playback->shownPoint() >= 0 && !m_map->holdsAllMarkers(QMarginsF(20, 20, 20, 20)))
        m_map->centreOn(QStringLiteral("odtwarzanie"));
}

void RouteWindow::selectVehicle(const QString& vehicle) { m_vehicle->setCurrentText(vehicle); }

void RouteWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (m_vehicle->count() == 0) loadVehicles();
}

void RouteWindow::loadVehicles() {
    try {
        const QString current = m_vehicle->currentText();
        for (const std::string& v : m_openStore()->vehicles())
            m_vehicle->addItem(QString::fromStdString(v));
        m_vehicle->setCurrentText(current);
    } catch (const std::exception& e) {
        problem(QStringLiteral("Historia pozycji niedostępna: ") + QString::fromStdString(e.what()));
    }
}

void RouteWindow::problem(const QString& text) {
    m_summary->setStyleSheet(QStringLiteral("color: #b00020;"));
    m_summary->setText(text);
}

void RouteWindow::showRoute() {
    const QString vehicle = m_vehicle->currentText().trimmed();
    if (vehicle.isEmpty()) return problem(QStringLiteral("Wybierz pojazd."));
    // A quick range is as of now: "dziś" after midnight is the new day.
    m_times->refresh();
    QString why;
    const auto typed = m_times->typed(why, true);
    if (!typed) return problem(why);
    const auto [from, to] = *typed;
    if (!(from < to)) return problem(QStringLiteral("Koniec zakresu musi być po jego początku."));
    if (m_times->chosen()) m_chosenRanges[vehicle] = m_times->range();
    std::vector<HistoryPoint> points;
    ReportContext context;
    context.rules = m_rules;
    try {
        const auto store = m_openStore();
        points = store->route(vehicle.toStdString(), InstantFromLocal(from), InstantFromLocal(to));
        // Places and drivers' names are for the list of trips and stops; a route shows without them.
        try {
            context = ReportContext::From(store->catalog(), m_rules);
        } catch (const std::exception&) {
        }
    } catch (const std::exception& e) {
        m_movement = {};
        m_legList.clear();
        m_legs->clear();
        m_reachesNow = false;
        m_model->setRoute({}, {});
        m_playback->setRoute(nullptr, {});
        showTrack();
        m_gpx->setEnabled(false);
        m_csv->setEnabled(false);
        return problem(QStringLiteral("Historia pozycji niedostępna: ") + QString::fromStdString(e.what()));
    }
    const RouteSummary summary = SumsByTrips(points, m_rules);
    m_movement = FindMovement(points, m_rules);
    m_context = std::move(context);
    m_reachesNow = InstantFromLocal(to) >= InstantFromLocal(m_clock.now());
    m_model->setRoute(std::move(points), summary);
    m_table->resizeColumnsToContents();
    m_legList = LegsOf(m_movement, m_context);
    m_legs->clear();
    for (const RouteLeg& leg : m_legList) {
        auto* item = new QListWidgetItem(leg.text, m_legs);
        if (!leg.trip) item->setForeground(QColor(94, 53, 177));
    }
    m_playback->setRoute(&m_model->points(), [this](const std::string& id) {
        return QString::fromStdString(m_context.driverName(id));
    });
    showTrack();
    m_shownVehicle = vehicle;
    m_gpx->setEnabled(summary.points > 0);
    m_csv->setEnabled(summary.points > 0);
    m_summary->setStyleSheet({});
    if (summary.points == 0)
        return m_summary->setText(QStringLiteral("Brak pozycji %1 w tym czasie.").arg(vehicle));
    QString text = QStringLiteral("Punktów: %1 · dystans: %2 km · jazda: %3 · postojów ponad %4 min: %5")
                       .arg(summary.points)
                       .arg(QString::fromStdString(DecimalText(summary.distanceM / 1000, 1, ',')))
                       .arg(hoursText(summary.driving))
                       .arg(std::chrono::duration_cast<std::chrono::minutes>(m_rules.stopAfter).count())
                       .arg(summary.stops.size());
    if (const int over = m_model->overLimitCount()) text += QStringLiteral(" · ponad Vmax: %1").arg(over);
    m_summary->setText(text);
}

void RouteWindow::save(bool gpx) {
    if (m_model->points().empty()) return;
    const QString proposed =
        QStringLiteral("%1_%2.%3")
            .arg(m_shownVehicle, m_times->fromDate()->date().toString(QStringLiteral("yyyy-MM-dd")),
                 gpx ? QStringLiteral("gpx") : QStringLiteral("csv"));
    const QString file = m_askFile(proposed, gpx ? QStringLiteral("GPX (*.gpx)") : QStringLiteral("CSV (*.csv)"));
    if (file.isEmpty()) return;
    try {
        WriteExportFile(file.toStdString(), gpx ? RouteGpx(m_shownVehicle.toStdString(), m_model->points(),
                                                           m_exportOptions)
                                                : RouteCsv(m_model->points(), m_exportOptions));
        m_summary->setStyleSheet({});
        m_summary->setText(m_summary->text().section(QStringLiteral(" · zapisano "), 0, 0) +
                           QStringLiteral(" · zapisano ") + file);
    } catch (const std::exception& e) {
        problem(QStringLiteral("Nie zapisano trasy: ") + QString::fromStdString(e.what()));
    }
}
