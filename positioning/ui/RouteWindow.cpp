#include "RouteWindow.h"

#include "FileIo.h"
#include "RouteExport.h"
#include "RouteSums.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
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
                               {RouteRange::Kind::LastHour, RouteRange::Kind::Today, RouteRange::Kind::Yesterday,
                                RouteRange::Kind::SevenDays},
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
    split->addWidget(m_table);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 1);
    layout->addWidget(split, 1);
    layout->addLayout(buttons);
    resize(1280, 680);

    m_gpx->setEnabled(false);
    m_csv->setEnabled(false);
    connect(m_show, &QPushButton::clicked, this, &RouteWindow::showRoute);
    connect(m_gpx, &QPushButton::clicked, this, &RouteWindow::saveGpx);
    connect(m_csv, &QPushButton::clicked, this, &RouteWindow::saveCsv);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    connect(m_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &RouteWindow::markSelected);
}

void RouteWindow::openFor(const QString& vehicle) {
    selectVehicle(vehicle);
    const auto chosen = m_chosenRanges.find(vehicle);
    m_times->show(chosen != m_chosenRanges.end() ? chosen->second : RouteRange{}, chosen != m_chosenRanges.end());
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
    for (const HistoryPoint& p : m_model->points()) {
        if (!p.latitude || !p.longitude || !p.gpsFix.value_or(true)) continue;
        track.push_back({*p.latitude, *p.longitude});
        if (IsOverLimit(p)) over.push_back(track.back());
    }
    m_map->setMarkers({});
    m_map->setTrack(std::move(track), std::move(over));
    m_map->fitAll();
}

// The point chosen in the list stands on the map as a marker.
void RouteWindow::markSelected() {
    const int row = m_table->currentIndex().row();
    const auto& points = m_model->points();
    if (row < 0 || row >= int(points.size()) || !points[std::size_t(row)].latitude ||
        !points[std::size_t(row)].longitude)
        return m_map->setMarkers({});
    const HistoryPoint& p = points[std::size_t(row)];
    MapMarker m;
    m.id = QStringLiteral("punkt");
    m.position = {*p.latitude, *p.longitude};
    m.label = LocalTimeText(p.received).mid(11, 5);
    m.colour = QColor(21, 101, 192);
    m.tooltip = LocalTimeText(p.received);
    m_map->setMarkers({m});
    m_map->setSelected(m.id);
    if (!m_map->holdsAllMarkers(QMarginsF(20, 20, 20, 20))) m_map->centreOn(m.id);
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
    try {
        points = m_openStore()->route(vehicle.toStdString(), InstantFromLocal(from), InstantFromLocal(to));
    } catch (const std::exception& e) {
        m_model->setRoute({}, {});
        showTrack();
        m_gpx->setEnabled(false);
        m_csv->setEnabled(false);
        return problem(QStringLiteral("Historia pozycji niedostępna: ") + QString::fromStdString(e.what()));
    }
    const RouteSummary summary = SumsByTrips(points, m_rules);
    m_model->setRoute(std::move(points), summary);
    m_table->resizeColumnsToContents();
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
    const QString proposed = QStringLiteral("%1_%2.%3")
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
