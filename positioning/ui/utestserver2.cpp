#include "utestserver2.h"

#include "CatalogMenu.h"
#include "ChosenVehicle.h"
#include "Cp1250.h"
#include "EventAlerts.h"
#include "EventsWindow.h"
#include "FleetView.h"
#include "MapSettings.h"
#include "MapView.h"
#include "OneInstance.h"
#include "PageArchive.h"
#include "ReportsMenu.h"
#include "RouteWindow.h"
#include "VehicleRowMenu.h"
#include "ufrmOdpytajWszystkie.h"
#include "ui_utestserver2.h"

#include "DevicesWaitingWindow.h"
#include "FleetRules.h"
#include "SilentRemovalDialog.h"

#include "ColumnFitter.h"
#include "CutTextDelegate.h"
#include "EmptyGridNote.h"
#include "FrozenColumns.h"
#include "WindowLayout.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QTime>

#include <cerrno>
#include <iostream>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {
QString startConfirmation() {
    return QStringLiteral(
        "Uruchomienie serwera odczytów GPRS spowoduje odczyt danych z aut oraz ich skasowanie\r\n"
        "w samochodach ! Odczytane dane z samochodów należy zabezpieczyć w celu dalszego "
        "przetworzenia.\r\nW przeciwnym przypadku dane zostaną stracone !!\r\nCzy kontynuować ?");
}

} // namespace

TfrmMain::TfrmMain(const QStringList& arguments, ServerSetup setup, QWidget* parent)
    : QMainWindow(parent), ui(std::make_unique<Ui::TfrmMain>()), m_arguments(arguments),
      m_setup(std::move(setup)) {
    ui->setupUi(this);
    ui->lbAktywny->setVisible(false);
    // Only a port number can be typed: a name typed here by mistake would stop the server at its
    // next start.
    ui->edPort->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("6553[0-5]|655[0-2][0-9]|65[0-4][0-9]{2}|6[0-4][0-9]{3}|"
                                          "[1-5][0-9]{4}|[1-9][0-9]{0,3}")),
        ui->edPort));
    ui->edPort->setPlaceholderText(QStringLiteral("1-65535"));
    // A long reason for the stopped state (a bad Port, a port in use) wraps in the bottom strip and
    // stands whole in the tooltip; it never widens the window past the screen.
    ui->lbNieaktywny->setWordWrap(true);
    ui->lbNieaktywny->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    ui->bottomRow->setStretchFactor(ui->lbNieaktywny, 1);
    fixStripWidths();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    m_operator = m_setup.op;
    if (!m_operator) {
        m_ownOperator = std::make_unique<MessageBoxOperator>(this);
        m_operator = m_ownOperator.get();
    }
    // The guard runs as the window's parts are loaded, before any start-up work.
    OneInstance1 = GuardWindow(
        this, QStringLiteral("OneInstance1"), windowTitle(),
        [this](const QString& text) { m_operator->showError(text); },
        [this](const QString& text) {
            QMessageBox::warning(this, QCoreApplication::applicationName(), text);
        });
    if (OneInstance1->endRequested()) {
        m_endRequested = true;
        return;
    }
    m_clock = m_setup.clock ? m_setup.clock : &m_systemClock;
    if (m_setup.programFolder.empty())
        m_setup.programFolder = QCoreApplication::applicationDirPath().toStdString();
    const QString first = m_arguments.value(0);
    m_serviceMode = first == QLatin1String("sv");
    m_autoStart = first == QLatin1String("start");

    for (int i = 0; i < 24; ++i) {
        auto* item = new QRadioButton(QString::number(i + 1), ui->rgGodzina);
        item->setObjectName(QStringLiteral("rgGodzinaItem%1").arg(i + 1));
        m_hours.addButton(item, i);
        static_cast<QGridLayout*>(ui->rgGodzina->layout())
            ->addWidget(item, i % 4, i / 4); // column by column, as a radio group fills its six columns
    }
    m_model = new VehicleGridModel(this);
    ui->DBGridEH1->setModel(m_model);
    ui->DBGridEH1->setItemDelegate(new CutTextDelegate(ui->DBGridEH1));
    // One line per vehicle: a value wider than its column is cut short, never wrapped.
    ui->DBGridEH1->setWordWrap(false);
    ui->DBGridEH1->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // A small condensed face keeps sixteen columns and the map side by side.
    QFont gridFont = ui->DBGridEH1->font();
    gridFont.setPointSize(8);
    gridFont.setStretch(QFont::Condensed);
    ui->DBGridEH1->setFont(gridFont);
    QHeaderView* header = ui->DBGridEH1->horizontalHeader();
    header->setFont(gridFont);
    // Long titles wrap at their spaces ("Szerokość geograficzna" over "Latitude"), three lines at most.
    header->setDefaultAlignment(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap));
    header->setMinimumHeight(3 * QFontMetrics(gridFont).lineSpacing() + 8);
    header->setHighlightSections(false);
    ui->DBGridEH1->verticalHeader()->setDefaultSectionSize(ui->DBGridEH1->fontMetrics().height() + 4);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(false);
    fitGridColumns();
    m_readAll = new TfrmOdpytajWszystkie(this);
    m_rowMenu = new VehicleRowMenu(
        ui->DBGridEH1, m_model, *m_operator, [this](const std::string& name) { openRoute(FromCp1250(name)); },
        [this](std::string name) { removeVehicleRow(std::move(name)); });
    // After the delegate and the menu, which it takes over: the name stays in view sideways.
    m_frozen = new FrozenColumns(ui->DBGridEH1, 1);
    connect(m_frozen, &QWidget::customContextMenuRequested, m_rowMenu,
            [this](const QPoint& p) { m_rowMenu->popUpAt(p); }); // its rows lie where the grid's do
    connect(m_frozen->horizontalHeader(), &QHeaderView::sectionClicked, this, &TfrmMain::DBGridEH1TitleClick);
    // After every view of the model: each one's reset empties the selection they share, and the
    // chosen vehicle is put back after the last.
    m_fleet = new FleetView(ui->DBGridEH1, m_model, *m_clock, ui->centralwidget);
    m_emptyNote = new EmptyGridNote(ui->DBGridEH1, [this] { return emptyGridText(); });

    connect(ui->Button1, &QPushButton::clicked, this, &TfrmMain::StartServer);
    connect(ui->Button2, &QPushButton::clicked, this, &TfrmMain::StopServer);
    connect(ui->Button4, &QPushButton::clicked, this, &TfrmMain::Button4Click);
    connect(ui->btOdczytajTeraz, &QPushButton::clicked, this, &TfrmMain::btOdczytajTerazClick);
    connect(header, &QHeaderView::sectionClicked, this, &TfrmMain::DBGridEH1TitleClick);
    // A double-click on a row and Enter open the chosen vehicle's route. Watched here rather than
    // taken from the grid's signal, which a rebuild between the two clicks would swallow.
    m_gridViewport = ui->DBGridEH1->viewport();
    m_frozenViewport = m_frozen->viewport();
    m_gridViewport->installEventFilter(this);
    m_frozenViewport->installEventFilter(this);
    ui->DBGridEH1->installEventFilter(this);
    connect(m_readAll, &TfrmOdpytajWszystkie::resetRequested, this, &TfrmMain::resetReadOuts);
    connect(&m_clockTimer, &QTimer::timeout, this, &TfrmMain::showClock);
    m_clockTimer.start(1000);
    showClock();

    m_bridge = std::make_unique<QtBridge>(
        this, QtBridge::Handlers{[this](std::int32_t counter) {
                                     ui->lbIlosc->setText(QString::number(counter));
                                     UpdatePlannedRead();
                                 },
                                 [this](int open) { UpdateConnectionCount(open); },
                                 [this](VehicleSnapshot s) {
                                     m_pendingSnapshot = std::move(s);
                                     if (!m_gridTimer.isActive()) m_gridTimer.start();
                                 },
                                 [this](WaitingSnapshot w) { applyWaiting(std::move(w)); },
                                 [this](std::vector<StoredEvent> events) {
                                     if (m_eventsWindow) m_eventsWindow->changed(events);
                                     if (m_alerts) m_alerts->told(events);
                                 }});
    // Drawn in a turn of its own rather than inside the posted call: the fleet view ends a rebuild
    // on a zero timer, which a rebuild made while posted calls are delivered leaves behind later
    // timers (a row clicked then would not centre the map). Copies are already at most ten a second.
    m_gridTimer.setSingleShot(true);
    m_gridTimer.setInterval(0);
    connect(&m_gridTimer, &QTimer::timeout, this, [this] {
        if (m_pendingSnapshot) applyTableSnapshot(std::exchange(m_pendingSnapshot, nullptr));
    });
    BeaconhallSetup server;
    server.programFolder = m_setup.programFolder;
    server.clock = m_clock;
    server.timing = m_setup.timing;
    server.serviceMode = m_serviceMode;
    server.eventTick = m_setup.eventTick;
    m_server = std::make_unique<BeaconhallServer>(server, *m_bridge);
    m_fleet->watchDownloads(&m_server->downloads());

    connect(ui->cbOdbieraj, &QCheckBox::toggled, this, [this](bool on) { m_server->setOdbieraj(on); });
    connect(ui->cbKasuj, &QCheckBox::toggled, this, [this](bool on) { m_server->setKasuj(on); });
    connect(&m_hours, &QButtonGroup::idToggled, this, [this] { updateReadHour(); });

    FormCreate();
    // The office's places, drivers and vehicles, kept beside the history in its store.
    m_catalogMenu = new CatalogMenu(
        menuBar(),
        [this]() -> std::unique_ptr<HistoryStore> {
            if (!m_server->historyOn())
                throw HistoryError("historia pozycji jest wyłączona (serwer.ini: [Historia] Wlaczona=0)");
            return OpenHistoryStore(m_server->historySettings(), StoreUse::Write);
        },
        [this] { return std::make_pair(m_fleet->map()->tiles(), m_fleet->map()->attribution()); },
        this);
    m_reportsMenu = new ReportsMenu(
        menuBar(), [this] { return makeReportsWindow(); }, this);
    m_rowMenu->addVehicleAction(
        QStringLiteral("Raporty pojazdu…"), "actRaportyPojazdu",
        [this](const std::string& name) { m_reportsMenu->openFor(FromCp1250(name)); });
    buildTrustControls();
    setUpEvents();
    // The keyboard starts in the grid: what a dispatcher types first is a vehicle, not a port.
    ui->DBGridEH1->setFocus();
}

TfrmMain::~TfrmMain() {
    m_web.reset();
    m_server.reset();
    m_bridge.reset();
}

const std::filesystem::path& TfrmMain::dataFolder() const {
    static const fs::path none;
    return m_server ? m_server->dataFolder() : none;
}

void TfrmMain::fixStripWidths() {
    const auto fix = [](QLabel* label, const QString& widest) {
        label->ensurePolished(); // the clock's face comes from its style sheet
        label->setMinimumWidth(label->fontMetrics().horizontalAdvance(widest) + 4);
    };
    fix(ui->lbIlosc, QStringLiteral("2147483647")); // the counter's largest value
    fix(ui->lbWontki, QStringLiteral("0000000"));
    fix(ui->lbPlanOdczytu, QStringLiteral("00-00-0000 00:00:00"));
    fix(ui->RxClock1, QStringLiteral("00:00:00"));
    ui->Label4->setToolTip(QStringLiteral("Najbliższy moment, od którego pojazdy oddają dane z pamięci; "
                                          "liczony przy każdym nowym połączeniu."));
    ui->lbPlanOdczytu->setToolTip(ui->Label4->toolTip());
    ui->Label3->setToolTip(QStringLiteral("Połączenia z urządzeniami otwarte w tej chwili."));
    ui->lbWontki->setToolTip(ui->Label3->toolTip());
    ui->Label2->setToolTip(QStringLiteral("Liczony od ostatniego Startu, który ustawia go na 1."));
    ui->lbIlosc->setToolTip(ui->Label2->toolTip());
}

void TfrmMain::fitGridColumns() {
    // The given widths are the least, and give the proportions in which spare room is shared.
    std::vector<ColumnFitter::Column> columns;
    const int standard = ui->DBGridEH1->horizontalHeader()->defaultSectionSize();
    for (int s = 0; s < vehicleColumnCount; ++s) {
        const int given =
            VehicleGridModel::sectionWidth(s) > 0 ? VehicleGridModel::sectionWidth(s) : standard;
        columns.push_back({given, given, true});
    }
    columns.push_back({70, 70, true});   // the state in a word
    columns.push_back({90, 90, true});   // how long since the last report ("2 godz. 15 min")
    columns.push_back({190, 190, true}); // how the downloads go
    m_fitter = new ColumnFitter(ui->DBGridEH1, std::move(columns));
    // Copies of a busy fleet come ten times a second; a new width is seldom among them.
    m_fitter->setMeasureInterval(1000);
}

QString TfrmMain::emptyGridText() const {
    if (m_model->onlySilent() && m_model->snapshot() && !m_model->snapshot()->empty())
        return QStringLiteral("Wszystkie pojazdy raportują: żaden nie milczy dłużej niż %1 min.\n"
                              "Odznacz „Tylko bez raportu”, aby zobaczyć całą tabelę.")
            .arg(m_fleet ? m_fleet->silentMinutes() : 0);
    QString text = QStringLiteral("Brak pojazdów w tabeli.\nKażdy pojazd pojawi się tutaj po swoim pierwszym "
                                  "raporcie pozycji.\n");
    if (listening())
        text += QStringLiteral("Serwer czeka na połączenia na porcie %1.").arg(listeningPort());
    else
        text += QStringLiteral("Serwer jest zatrzymany: naciśnij Start, aby przyjmować połączenia.");
    return text;
}

void TfrmMain::FormCreate() {
    const ServerStartUp& startUp = m_server->open();
    if (!startUp.failure.empty()) {
        m_operator->showMessage(QString::fromStdString(startUp.failure));
        m_endRequested = true;
        return;
    }
    const ServerSettings& settings = startUp.settings;
    try {
        m_fleet->applySettings(ReadMapSettings(m_setup.programFolder / "serwer.ini"), m_setup.defaultTileUrl,
                               QString::fromStdString((m_setup.programFolder / "kafelki").string()));
    } catch (const std::exception&) {
        // Read a moment ago: the map keeps its defaults.
    }
    ui->cbKasuj->setChecked(settings.Kasowac);
    ui->cbKasuj->setEnabled(m_serviceMode);
    ui->cbOdbieraj->setChecked(settings.Odpytywac);
    if (settings.Godzina >= 0) m_hours.button(settings.Godzina)->setChecked(true);
    updateReadHour();
    if (startUp.portProblem.empty()) {
        ui->edPort->setText(FromCp1250(settings.Port).trimmed());
    } else {
        // The box stays empty for a port to be typed; the file keeps its value until one is.
        ui->edPort->clear();
        m_filePortProblem = QString::fromStdString(startUp.portProblem) +
                            QStringLiteral(" Serwer nie został uruchomiony: wpisz port w polu „Port” i naciśnij Start.");
        addStartUpNote(m_filePortProblem);
    }
    if (startUp.table) applyTableSnapshot(startUp.table);
    m_waiting = startUp.waiting;
    for (const std::string& note : startUp.notes)
        addStartUpNote(QString::fromStdString(note));
    startPages();
    keepLayout();
}

void TfrmMain::startPages() {
    QtBridge* bridge = m_bridge.get();
    m_web = std::make_unique<BeaconhallWeb>(*m_server, m_setup.programFolder,
                                            [bridge](const std::string& text) { bridge->note(text); });
    for (const std::string& problem : m_web->problems())
        m_bridge->note("[Www]: " + problem);
    // Where the pages are goes where the window's reports go; only a failure asks for the operator.
    if (m_web->failed())
        addStartUpNote(QString::fromStdString(m_web->startUpText()));
    else if (!m_web->startUpText().empty())
        m_bridge->note(m_web->startUpText());
}

void TfrmMain::keepLayout() {
    m_layout = new WindowLayout(this, m_setup.programFolder / "okno.ini", "TfrmMain");
    m_layout->keepSplitter(m_fleet->splitter(), "Podzial");
    m_layout->keepColumns(m_fitter, "Kolumny");
    m_layout->keepValue(
        "Sortowanie",
        [this] {
            const int section = m_model->sortSection();
            if (section < 0) return std::string();
            return std::to_string(section) + (m_model->sortOrder() == Qt::AscendingOrder ? ",rosnaco" : ",malejaco");
        },
        [this](const std::string& v) {
            const QStringList parts = QString::fromStdString(v).split(QLatin1Char(','));
            bool ok = false;
            const int section = parts.value(0).toInt(&ok);
            if (!ok || section < 0 || section >= VehicleGridModel::SectionCount) return;
            const Qt::SortOrder order =
                parts.value(1) == QLatin1String("malejaco") ? Qt::DescendingOrder : Qt::AscendingOrder;
            m_model->sortBy(section, order);
            showSortMark(section, order);
        });
    m_layout->keepCheckBox(m_fleet->onlySilentBox(), "TylkoBezRaportu");
    // Without a layout kept, the window's own size, centred.
    m_layout->restore();
}

RouteWindow* TfrmMain::routeWindow() {
    if (!m_server->historyOn()) {
        m_operator->showMessage(
            QStringLiteral("Historia pozycji jest wyłączona (serwer.ini: [Historia] Wlaczona=0)."));
        return nullptr;
    }
    if (!m_routeWindow) {
        m_routeWindow = new RouteWindow(
            [settings = m_server->historySettings()] { return OpenHistoryStore(settings, StoreUse::Read); }, *m_clock,
            this);
        m_routeWindow->setTripRules(ReadTripSettings(m_setup.programFolder / "serwer.ini").rules);
        m_routeWindow->setExportOptions({.server = m_server->historySettings().exportServer});
        // The fleet's tiles: their memory and disk bounds hold for both maps together.
        if (TileLoader* tiles = m_fleet->map()->tiles())
            m_routeWindow->setMapTiles(tiles, m_fleet->map()->attribution());
    }
    return m_routeWindow;
}

void TfrmMain::openRoute(const QString& vehicle) {
    RouteWindow* w = routeWindow();
    if (!w) return;
    w->openFor(vehicle);
    w->show();
    w->raise();
    w->showRoute();
}

void TfrmMain::openRouteAt(const QString& vehicle, const DateTime& from, const DateTime& to) {
    RouteWindow* w = routeWindow();
    if (!w) return;
    w->selectVehicle(vehicle);
    w->setRange(from, to);
    w->show();
    w->raise();
    w->showRoute();
}

ReportsWindow* TfrmMain::makeReportsWindow() {
    // Settings read once at start; the window's reports are made on a thread of their own.
    auto* w = new ReportsWindow(
        [on = m_server->historyOn(),
         settings = m_server->historySettings()]() -> std::unique_ptr<HistoryStore> {
            if (!on)
                throw HistoryError("historia pozycji jest wyłączona (serwer.ini: [Historia] Wlaczona=0)");
            return OpenHistoryStore(settings, StoreUse::Write);
        },
        *m_clock, this);
    w->setTripRules(ReadTripSettings(m_setup.programFolder / "serwer.ini").rules);
    w->setOpenRoute(
        [this](const QString& v, const DateTime& from, const DateTime& to) { openRouteAt(v, from, to); });
    return w;
}

// Told on standard error already, by the server.
bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    // Told apart by address: a grid being destroyed still sends its parts' events.
    const bool onRows = watched == m_gridViewport || watched == m_frozenViewport;
    if (onRows && event->type() == QEvent::MouseButtonDblClick) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        auto* view = static_cast<QTableView*>(static_cast<QWidget*>(watched)->parentWidget());
        if (mouse->button() == Qt::LeftButton) {
            // The press before it chose the vehicle; its row may have moved since.
            const VehicleRow* row = m_model->rowAt(view->rowAt(mouse->position().toPoint().y()));
            const std::string& chosen = m_fleet->chosen()->name();
            if (row) openRoute(FromCp1250(chosen.empty() ? row->NAZWA : chosen));
        }
    } else if (watched == ui->DBGridEH1 && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            const std::string& chosen = m_fleet->chosen()->name();
            const VehicleRow* current = m_model->rowAt(ui->DBGridEH1->currentIndex().row());
            if (!chosen.empty() || current) openRoute(FromCp1250(chosen.empty() ? current->NAZWA : chosen));
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::setUpEvents() {
    m_eventsButton = new QPushButton(QStringLiteral("Zdarzenia"), ui->Panel2);
    m_eventsButton->setObjectName(QStringLiteral("btnZdarzenia"));
    ui->bottomRow->insertWidget(ui->bottomRow->indexOf(ui->Button4), m_eventsButton);
    QAction* list =
        menuBar()->addMenu(QStringLiteral("&Zdarzenia"))->addAction(QStringLiteral("&Lista zdarzeń…"));
    list->setObjectName(QStringLiteral("actZdarzenia"));
    if (!m_server->eventsOn()) {
        const QString why = QString::fromStdString(m_server->eventsOffReason());
        m_eventsButton->setToolTip(why);
        m_eventsButton->setEnabled(false);
        list->setEnabled(false);
        list->setToolTip(why);
        return;
    }
    QPointer<TfrmMain> self(this);
    EventsWindow::Server server;
    server.reload = [this, self] {
        m_server->recentEvents(5000, [self, bridge = m_bridge.get()](std::vector<FleetEvent> events,
                                                                     std::size_t, const std::string& error) {
            bridge->runOnWindowThread([self, events = std::move(events), error] {
                if (self && self->m_eventsWindow)
                    self->m_eventsWindow->loaded(events, QString::fromStdString(error));
            });
        });
    };
    server.acknowledge = [this, self](std::vector<qint64> ids, QString note) {
        std::vector<std::int64_t> stored(ids.begin(), ids.end());
        m_server->acknowledgeEvents(
            std::move(stored), note.toStdString(),
            [self, bridge = m_bridge.get(), ids, note](Instant at, const std::string& error) {
                bridge->runOnWindowThread([self, ids, note, at, error] {
                    if (self && self->m_eventsWindow)
                        self->m_eventsWindow->acknowledged(ids, at, note, QString::fromStdString(error));
                });
            });
    };
    m_eventsWindow = new EventsWindow(std::move(server), this);
    m_alerts = new EventAlerts(m_server->eventSettings(), this);
    connect(m_alerts, &EventAlerts::openRequested, this, &TfrmMain::openEvents);
    connect(m_eventsButton, &QPushButton::clicked, this, &TfrmMain::openEvents);
    connect(list, &QAction::triggered, this, &TfrmMain::openEvents);
    connect(m_eventsWindow->list()->model(), &EventListModel::unacknowledgedChanged, this,
            &TfrmMain::showEventsCount);
    showEventsCount(0);
    // The count stands on the button from the start, whether the list is opened or not.
    m_eventsWindow->reload();
}

void TfrmMain::showEventsCount(int waiting) {
    m_eventsButton->setText(waiting > 0 ? QStringLiteral("Zdarzenia (%1)").arg(waiting)
                                        : QStringLiteral("Zdarzenia"));
    QFont f = m_eventsButton->font();
    f.setBold(waiting > 0);
    m_eventsButton->setFont(f);
    m_eventsButton->setToolTip(waiting > 0
                                   ? QStringLiteral("Zdarzenia czekające na potwierdzenie: %1").arg(waiting)
                                   : QStringLiteral("Lista zdarzeń: wszystkie potwierdzone"));
}

void TfrmMain::openEvents() {
    if (!m_eventsWindow) return;
    if (TileLoader* tiles = m_fleet->map()->tiles(); tiles && !m_eventsWindow->map()->tiles())
        m_eventsWindow->shareTiles(tiles, m_fleet->map()->attribution());
    m_eventsWindow->show();
    m_eventsWindow->raise();
    m_eventsWindow->activateWindow();
}

void TfrmMain::addStartUpNote(const QString& note) {
    if (!m_startUpNote.isEmpty()) m_startUpNote += QStringLiteral("\r\n");
    m_startUpNote += note;
}

void TfrmMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (m_shown || m_endRequested) return;
    m_shown = true;
    // After the window is on screen, as the original's show handler ran.
    QTimer::singleShot(0, this, &TfrmMain::FormShow);
}

void TfrmMain::FormShow() {
    ui->lbWersja->setText(QStringLiteral("1.1"));
    if (m_serviceMode) ui->lbSerwisowa->setText(QStringLiteral("Tryb serwisowy !"));
    if (!ArchivingWorks()) {
        m_operator->showMessage(QStringLiteral("Brak pliku ZipDll.dll, kontynuacja pracy niemożliwa !"));
        close();
    }
    if (m_autoStart) startServer(true);
    // After the automatic start: an unattended server serves while the box waits for the operator.
    if (!m_startUpNote.isEmpty()) m_operator->showMessage(m_startUpNote);
}

void TfrmMain::StartServer() {
    startServer(false);
}

void TfrmMain::startServer(bool automatic) {
    const auto failed = [&](const QString& text) {
        if (automatic) {
            // The automatic start has no one to answer a box: the status label and standard error say it.
            ui->lbNieaktywny->setText(QStringLiteral("Serwer nieaktywny - ") + text);
            ui->lbNieaktywny->setToolTip(text);
            std::cerr << "Beaconhall: " << text.toStdString() << std::endl;
        } else {
            m_operator->showError(text);
        }
    };
    // Checked before anything changes: a running server goes on serving on its port.
    const QString portText = ui->edPort->text();
    const auto port = PortNumber(ToCp1250(portText));
    if (!port) {
        failed(portText.isEmpty() && !m_filePortProblem.isEmpty()
                   ? m_filePortProblem
                   : QStringLiteral("Port „%1” nie jest numerem portu: wpisz liczbę całkowitą od 1 do 65535.")
                         .arg(portText));
        return;
    }
    if (!m_autoStart) {
        if (ui->cbKasuj->isChecked() &&
            m_operator->askYesNo(startConfirmation()) != ServerOperator::Answer::Yes)
            return;
        StopServer();
    }
    try {
        m_server->start(*port);
    } catch (const std::exception& e) {
        failed(QString::fromStdString(ListenFailureText(*port, e)));
        return;
    }
    ui->lbNieaktywny->setVisible(false);
    ui->lbNieaktywny->setText(QStringLiteral("Serwer nieaktywny"));
    ui->lbNieaktywny->setToolTip({});
    ui->lbAktywny->setVisible(true);
    ui->cbKasuj->setEnabled(false);
    ui->btOdczytajTeraz->setEnabled(false);
    ui->rgGodzina->setEnabled(false);
    m_emptyNote->refresh();
}

void TfrmMain::StopServer() {
    m_server->stop();
    ui->lbAktywny->setVisible(false);
    ui->lbNieaktywny->setText(QStringLiteral("Serwer nieaktywny"));
    ui->lbNieaktywny->setToolTip({});
    ui->lbNieaktywny->setVisible(true);
    ui->btOdczytajTeraz->setEnabled(true);
    ui->rgGodzina->setEnabled(true);
    if (m_serviceMode) ui->cbKasuj->setEnabled(true);
    m_emptyNote->refresh();
}

int TfrmMain::selectedHourItem() const {
    return m_hours.checkedId();
}

void TfrmMain::updateReadHour() {
    m_server->setHourItem(m_hours.checkedId());
}

void TfrmMain::UpdatePlannedRead() {
    const DateTime planned = PlannedRead(m_clock->now(), ReadHourOfItem(m_hours.checkedId()));
    ui->lbPlanOdczytu->setText(QString::fromStdString(planned.logText()));
}

void TfrmMain::UpdateConnectionCount(int openConnections) {
    ui->lbWontki->setText(QString::number(openConnections));
}

void TfrmMain::showClock() {
    ui->RxClock1->setText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
    showRefusals();
}

void TfrmMain::buildTrustControls() {
    QMenu* menu = menuBar()->addMenu(QStringLiteral("&Tabela"));
    menu->setObjectName(QStringLiteral("mnTabela"));
    QAction* waiting = menu->addAction(QStringLiteral("&Urządzenia do zatwierdzenia…"));
    waiting->setObjectName(QStringLiteral("actOczekujace"));
    QAction* silent = menu->addAction(QStringLiteral("U&suń pojazdy bez raportu od … dni…"));
    silent->setObjectName(QStringLiteral("actUsunBezRaportu"));
    connect(waiting, &QAction::triggered, this, &TfrmMain::showDevicesWaiting);
    connect(silent, &QAction::triggered, this, &TfrmMain::showSilentRemoval);
    connect(ui->btZatwierdzenia, &QPushButton::clicked, this, &TfrmMain::showDevicesWaiting);
    ui->lbOdrzucone->setToolTip(QStringLiteral(
        "Odrzucone od startu programu: połączenia spoza sieci DozwoloneSieci (zamknięte przy "
        "przyjęciu), raporty znanych pojazdów z innego urządzenia niż zapisane, nowe numery ponad "
        "NowePojazdyNaGodzine z jednego adresu. Szczegóły w err.txt."));
    const bool on = m_server && m_server->opened() && m_server->bindingsOn();
    waiting->setEnabled(on);
    ui->btZatwierdzenia->setEnabled(on);
    if (!on)
        ui->btZatwierdzenia->setToolTip(QStringLiteral(
            "Powiązanie pojazdów z urządzeniami jest wyłączone (serwer.ini: PowiazanieUrzadzen=0)."));
    applyWaiting(m_waiting ? m_waiting : std::make_shared<const std::vector<WaitingDevice>>());
    showRefusals();
}

void TfrmMain::showRefusals() {
    if (!m_server) return;
    const RefusalCounts counts = m_server->refusals();
    if (counts == m_shownRefusals) return;
    m_shownRefusals = counts;
    ui->lbOdrzucone->setText(QStringLiteral("Odrzucone: spoza sieci %1 · inne urządzenie %2 · ponad limit %3")
                                 .arg(counts.outside)
                                 .arg(counts.otherDevice)
                                 .arg(counts.overQuota));
}

void TfrmMain::applyWaiting(WaitingSnapshot waiting) {
    if (!waiting) return;
    m_waiting = std::move(waiting);
    const auto n = qsizetype(m_waiting->size());
    ui->btZatwierdzenia->setText(QStringLiteral("Do zatwierdzenia: %1").arg(n));
    // Seen from across the room: a device waiting stops a vehicle's positions.
    ui->btZatwierdzenia->setStyleSheet(n ? QStringLiteral("color: #b00000; font-weight: bold;") : QString());
    if (m_server && m_server->bindingsOn())
        ui->btZatwierdzenia->setToolTip(
            n ? QStringLiteral(
                    "Pojazdy, które zgłosiły się z innego urządzenia niż zapisane: ich raporty czekają na "
                    "decyzję. Kliknij, aby zatwierdzić lub odrzucić.")
              : QStringLiteral("Żaden pojazd nie czeka na zatwierdzenie urządzenia."));
    if (m_waitingWindow) m_waitingWindow->setWaiting(m_waiting);
}

void TfrmMain::showDevicesWaiting() {
    if (!m_waitingWindow) {
        QPointer<TfrmMain> self(this);
        m_waitingWindow = new DevicesWaitingWindow(
            *m_operator,
            [self, this](DeviceDecision d) {
                m_server->decideDevice(std::move(d), [self, bridge = m_bridge.get()](const CommandAnswer& a) {
                    bridge->runOnWindowThread([self, a] {
                        if (self && self->m_waitingWindow) self->m_waitingWindow->decisionDone(a);
                    });
                });
            },
            this);
        m_waitingWindow->setWaiting(m_waiting);
    }
    m_waitingWindow->show();
    m_waitingWindow->raise();
    m_waitingWindow->activateWindow();
}

void TfrmMain::showSilentRemoval() {
    if (!m_silentDialog) {
        QPointer<TfrmMain> self(this);
        m_silentDialog = new SilentRemovalDialog(
            *m_operator,
            [this](int days) {
                // The window's copy of the table, by the rule the server removes by.
                const VehicleSnapshot rows = m_model->snapshot();
                if (!rows) return std::make_pair(0, 0);
                const DateTime now = m_clock->now();
                const auto silent = std::count_if(rows->begin(), rows->end(), [&](const VehicleRow& r) {
                    return NotReportedForDays(r, now, days);
                });
                return std::make_pair(int(silent), int(rows->size()));
            },
            [self, this](int days) {
                m_server->removeSilentVehicles(days, [self, bridge = m_bridge.get()](const SilentRemoval& r) {
                    bridge->runOnWindowThread([self, r] {
                        if (self && self->m_silentDialog) self->m_silentDialog->removalDone(r);
                    });
                });
            },
            this);
    }
    m_silentDialog->refresh();
    m_silentDialog->open();
}

void TfrmMain::applyTableSnapshot(const VehicleSnapshot& snapshot) {
    // The chosen vehicle and the cursor stay on their vehicles (FleetView's ChosenVehicle).
    m_model->setSnapshot(snapshot);
}

void TfrmMain::DBGridEH1TitleClick(int section) {
    showSortMark(section, m_model->sortByTitleClick(section));
    if (m_layout) m_layout->changed();
}

void TfrmMain::showSortMark(int section, Qt::SortOrder order) {
    for (QHeaderView* header : {ui->DBGridEH1->horizontalHeader(), m_frozen->horizontalHeader()}) {
        header->setSortIndicatorShown(true);
        header->setSortIndicator(section, order);
    }
}

void TfrmMain::btOdczytajTerazClick() {
    m_readAll->exec();
}

void TfrmMain::resetReadOuts() {
    // Done on the sessions' thread under the table lock; the window thread never waits for the lock.
    QPointer<TfrmMain> self(this);
    m_server->resetReadOuts([self, bridge = m_bridge.get()](const std::string& failure) {
        bridge->runOnWindowThread([self, error = QString::fromLocal8Bit(failure)] {
            if (!self) return;
            if (!error.isEmpty()) self->m_operator->showError(error);
            self->m_readAll->resetFinished(error);
            if (error.isEmpty()) self->tellReadAllDone();
        });
    });
}

// The reset itself changes nothing the operator sees; say what it did and what it still needs.
void TfrmMain::tellReadAllDone() {
    QString text = QStringLiteral("Zlecono odczyt wszystkich aut (%1): każde pobierze dane przy swoim "
                                  "najbliższym połączeniu.")
                       .arg(m_model->rowCount());
    if (!listening())
        text +=
            QStringLiteral("\r\nSerwer jest zatrzymany: pojazdy połączą się dopiero po naciśnięciu Start.");
    if (!ui->cbOdbieraj->isChecked())
        text += QStringLiteral("\r\nPole „Odbieraj dane” jest wyłączone: bez niego dane nie będą pobierane.");
    m_operator->showMessage(text);
}

void TfrmMain::removeVehicleRow(std::string name) {
    // Like the reset: on the sessions' thread, the outcome posted back.
    QPointer<TfrmMain> self(this);
    m_server->removeVehicle(name, [self, name, bridge = m_bridge.get()](const RowRemoval& result) {
        bridge->runOnWindowThread([self, name, result] {
            if (self) self->m_rowMenu->removalDone(name, result);
        });
    });
}

bool TfrmMain::FormCloseQuery() {
    return m_operator->askYesNo(QStringLiteral("Czy napewno zamkąć program ?")) != ServerOperator::Answer::No;
}

void TfrmMain::FormClose() {
    if (!m_server) return;
    ServerSettings settings = m_server->settings();
    settings.Odpytywac = ui->cbOdbieraj->isChecked();
    settings.Kasowac = ui->cbKasuj->isChecked();
    settings.Godzina = m_hours.checkedId();
    settings.Port = ToCp1250(ui->edPort->text());
    try {
        m_server->writeSettings(settings);
    } catch (const std::exception& e) {
        m_operator->showError(QString::fromLocal8Bit(e.what()));
    }
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    if (!m_endRequested && !std::exchange(m_closeConfirmed, false) && !FormCloseQuery()) {
        event->ignore();
        return;
    }
    if (m_layout) m_layout->save();
    FormClose();
    event->accept();
}

// The question comes before the stop: answered "Nie", the server goes on serving as it did, rather
// than stay stopped with only the small "Serwer nieaktywny" to show it.
void TfrmMain::Button4Click() {
    if (!m_endRequested && !FormCloseQuery()) return;
    StopServer();
    m_closeConfirmed = true;
    close();
}
