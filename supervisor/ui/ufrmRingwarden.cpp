#include "ufrmRingwarden.h"

#include "EventsTab.h"

#include "ColumnFitter.h"
#include "Cp1250.h"
#include "DaneDelegate.h"
#include "DaneTips.h"
#include "FleetReportFiles.h"
#include "FrozenColumns.h"
#include "Images.h"
#include "OneInstance.h"
#include "WindowLayout.h"
#include "ufrmHistoria.h"
#include "ufrmProblemy.h"
#include "ui_ufrmRingwarden.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTimer>

#include <tuple>

namespace {

QString modemLetterTip(const std::string& letter, const std::string& readAuto) {
    if (!readAuto.empty())
        return QStringLiteral("Modem w użyciu: trwa odczyt auta %1").arg(FromCp1250(readAuto));
    if (letter == "M") return QStringLiteral("Modem odpowiada");
    if (letter == "W") return QStringLiteral("Port wolny, modem nie odpowiada");
    if (letter == "Z") return QStringLiteral("Port zajęty przez inny program albo nieobecny");
    return {};
}

// The system's fixed font, unless the machine's font set maps it to a face that is not fixed-pitch
// (Noto Sans Mono is not, for fontconfig): then the first face that is.
QFont fixedPitchFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (QFontInfo(font).fixedPitch()) return font;
    for (const QString& family : QFontDatabase::families())
        if (QFontDatabase::isFixedPitch(family)) {
            font.setFamily(family);
            break;
        }
    return font;
}

std::string defaultProgramFolder() {
    return QCoreApplication::applicationDirPath().toStdString();
}

} // namespace

TfrmRingwarden::TfrmRingwarden(const RingwardenOptions& options, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TfrmRingwarden>()),
      m_op(options.op ? options.op : &m_windowOperator),
      m_clock(options.clock ? options.clock : &m_systemClock) {
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setWindowIcon(Images::programIcon());
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    m_core = std::make_unique<RingwardenCore>(options.programFolder.empty() ? defaultProgramFolder()
                                                                            : options.programFolder,
                                              *m_clock, *m_op, this);

    // The guard runs before any start-up work: a second copy reads and touches nothing.
    OneInstance = GuardWindow(
        this, QStringLiteral("OneInstance"), ApplicationTitle,
        [this](const QString& text) { m_op->showError(text); },
        [this](const QString& text) { m_op->showPlainMessage(text); },
        [this](TOneInstance* sender) { OneInstanceApplicationExists(sender); });
    if (OneInstance->endRequested()) {
        m_endRequested = true;
        return;
    }
    FormCreate();
}

TfrmRingwarden::~TfrmRingwarden() = default;

void TfrmRingwarden::OneInstanceApplicationExists(TOneInstance* sender) {
    m_op->showPlainMessage(SingleInstanceMessage());
    sender->requestEnd();
}

void TfrmRingwarden::FormCreate() {
    // Components that the form file cannot hold.
    actAddAuto = new QAction(QStringLiteral("Dodaj auto"), this);
    actAddAuto->setObjectName(QStringLiteral("actAddAuto"));
    actEditAuto = new QAction(QStringLiteral("Edytuj auto"), this);
    actEditAuto->setObjectName(QStringLiteral("actEditAuto"));
    actDelAuto = new QAction(QStringLiteral("Usuń auto"), this);
    actDelAuto->setObjectName(QStringLiteral("actDelAuto"));
    const std::pair<QAction*, QPushButton*> actionButtons[] = {
        {actAddAuto, ui->btnDodaj}, {actEditAuto, ui->btnEdytuj}, {actDelAuto, ui->btnDel}};
    for (auto [action, button] : actionButtons) {
        connect(button, &QPushButton::clicked, action, &QAction::trigger);
        connect(action, &QAction::changed, button,
                [action, button] { button->setEnabled(action->isEnabled()); });
    }
    connect(actAddAuto, &QAction::triggered, m_core.get(), &RingwardenCore::AddAuto);
    connect(actEditAuto, &QAction::triggered, this, [this] { m_core->EditAuto(currentRow()); });
    connect(actDelAuto, &QAction::triggered, this, [this] { m_core->DeleteAuto(currentRow()); });

    pmAkt = new QMenu(this);
    pmAkt->setObjectName(QStringLiteral("pmAkt"));
    QAction* miZaznaczWszystko = pmAkt->addAction(QStringLiteral("Zaznacz wszystko"));
    miZaznaczWszystko->setObjectName(QStringLiteral("miZaznaczWszystko"));
    QAction* miOdznaczWszystko = pmAkt->addAction(QStringLiteral("Odznacz wszystko"));
    miOdznaczWszystko->setObjectName(QStringLiteral("miOdznaczWszystko"));
    connect(miZaznaczWszystko, &QAction::triggered, this, [this] { m_core->SetAllAktualizowac(true); });
    connect(miOdznaczWszystko, &QAction::triggered, this, [this] { m_core->SetAllAktualizowac(false); });

    m_dni = new QButtonGroup(this);
    const QList<QRadioButton*> days = {ui->rbDni1, ui->rbDni2, ui->rbDni3, ui->rbDni4,
                                       ui->rbDni5, ui->rbDni6, ui->rbDni7};
    for (int i = 0; i < days.size(); ++i)
        m_dni->addButton(days[i], i);
    connect(m_dni, &QButtonGroup::idClicked, this, [this](int id) {
        try {
            m_core->WriteGprsDays(id + 1);
        } catch (const std::exception& e) {
            m_op->showError(QString::fromUtf8(e.what()));
        }
    });

    ui->grdDane->setModel(&m_core->Dane());
    ui->grdDane->setItemDelegate(new DaneDelegate(ui->grdDane));
    ui->grdDane->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ui->grdDane->setSelectionBehavior(QAbstractItemView::SelectRows);
    ui->grdDane->setSelectionMode(QAbstractItemView::SingleSelection);
    ui->grdDane->setContextMenuPolicy(Qt::CustomContextMenu);
    ui->grdDane->horizontalHeader()->setDefaultAlignment(Qt::Alignment(Qt::AlignCenter | Qt::TextWordWrap));
    ui->grdDane->horizontalHeader()->setMinimumHeight(4 * fontMetrics().height() + 4);
    ui->grdDane->verticalHeader()->setDefaultSectionSize(18);
    ui->grdDane->horizontalHeader()->setMinimumSectionSize(8);
    ui->grdDane->horizontalHeader()->setDefaultSectionSize(32);
    // Eighteen columns share about 650 pixels: a narrow face keeps times and dates whole.
    QFont gridFont = ui->grdDane->font();
    gridFont.setPointSize(8);
    gridFont.setStretch(QFont::Condensed);
    ui->grdDane->setFont(gridFont);
    ui->grdDane->horizontalHeader()->setFont(gridFont); // the header's own theme font would not follow
    // A selected row would set every title in bold, too wide for the narrow columns.
    ui->grdDane->horizontalHeader()->setHighlightSections(false);
    ui->grdDane->viewport()->installEventFilter(this);
    ui->grdDane->installEventFilter(this); // Space and type-to-find
    ui->grdDane->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Made before the current-row rule below: its own reset of the shared selection comes first.
    // The tick box and the name stay in view when the grid scrolls sideways.
    m_frozen = new FrozenColumns(ui->grdDane, DaneModel::ColAuto + 1);
    // Like the register's cursor, some row is always current while there are rows, so Edit and
    // Delete act on the first one before any click.
    const auto keepACurrentRow = [this] {
        if (!ui->grdDane->currentIndex().isValid() && m_core->Dane().rowCount() > 0)
            ui->grdDane->setCurrentIndex(m_core->Dane().index(0, DaneModel::ColAuto));
    };
    connect(ui->grdDane->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { m_core->Dane().setIndicatorRow(current.row()); });
    connect(&m_core->Dane(), &QAbstractItemModel::modelReset, this, keepACurrentRow);
    connect(&m_core->Dane(), &QAbstractItemModel::rowsInserted, this, keepACurrentRow);
    connect(ui->grdDane, &QTableView::clicked, this, &TfrmRingwarden::grdDaneCellClick);
    connect(ui->grdDane, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { grdDaneContextMenu(ui->grdDane, pos); });
    connect(m_frozen, &QTableView::clicked, this, &TfrmRingwarden::grdDaneCellClick);
    connect(m_frozen, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { grdDaneContextMenu(m_frozen, pos); });
    makeDaneFitter();
    connect(m_core.get(), &RingwardenCore::gridShownChanged, this, [this](bool shown) {
        ui->grdDane->setVisible(shown);
        m_fitter->fit();
    });

    ui->grdModem->horizontalHeader()->hide();
    ui->grdModem->verticalHeader()->hide();
    ui->grdModem->horizontalHeader()->setDefaultSectionSize(45);
    ui->grdModem->verticalHeader()->setDefaultSectionSize(16);
    ui->grdModem->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ui->grdModem->setRowCount(2);
    ui->grdModem->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ui->grdModem->installEventFilter(this);
    // Under the register's grid, also while it is hidden, and only as high as its text.
    QSizePolicy keepPlace = ui->grdDane->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    ui->grdDane->setSizePolicy(keepPlace);
    ui->pnPolaczenia->setSizePolicy(ui->pnPolaczenia->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    connect(m_core.get(), &RingwardenCore::modemGridChanged, this, &TfrmRingwarden::showModemGrid);
    connect(ui->btnModemRefresh, &QPushButton::clicked, m_core.get(), &RingwardenCore::RefreshModemGrid);
    m_windowOperator.onBusy = [this](bool busy) {
        ui->lmod->setText(busy ? QStringLiteral("Proszę czekać...") : QString());
        ui->lmod->repaint();
    };

    // The office's view: a vehicle's history from the grid, the overdue recorders, the fleet report.
    pmHistoria = new QMenu(this);
    pmHistoria->setObjectName(QStringLiteral("pmHistoria"));
    QAction* miHistoria = pmHistoria->addAction(QStringLiteral("Historia odczytów"));
    miHistoria->setObjectName(QStringLiteral("miHistoria"));
    connect(miHistoria, &QAction::triggered, this, [this] { showHistory(m_historyRow); });
    for (QTableView* view : {static_cast<QTableView*>(ui->grdDane), static_cast<QTableView*>(m_frozen)})
        connect(view, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
            if (index.isValid() && !DaneModel::isTickBoxColumn(index.column())) showHistory(index.row());
        });
    connect(ui->grdDane->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
        if (section != DaneModel::ColDniOdOdczytu) return;
        DaneModel& dane = m_core->Dane();
        dane.setSortByDays(!dane.sortByDays());
        ui->grdDane->horizontalHeader()->setSortIndicatorShown(dane.sortByDays());
        ui->grdDane->horizontalHeader()->setSortIndicator(section, Qt::DescendingOrder);
    });
    const DaneModel* dane = &m_core->Dane();
    connect(dane, &QAbstractItemModel::modelReset, this, &TfrmRingwarden::updateOverdueLabel);
    connect(dane, &QAbstractItemModel::layoutChanged, this, &TfrmRingwarden::updateOverdueLabel);
    connect(dane, &QAbstractItemModel::rowsInserted, this, &TfrmRingwarden::updateOverdueLabel);
    connect(dane, &QAbstractItemModel::rowsRemoved, this, &TfrmRingwarden::updateOverdueLabel);
    connect(dane, &QAbstractItemModel::dataChanged, this, &TfrmRingwarden::updateOverdueLabel);
    connect(ui->btnRaport, &QPushButton::clicked, this, &TfrmRingwarden::btnRaportClick);

    ui->imgLegSukces->setPixmap(Images::light(Light::Green));
    ui->imgLegNieudany->setPixmap(Images::light(Light::Red));
    ui->imgLegTrwa->setPixmap(Images::light(Light::Yellow));
    ui->imgLegTeraz->setPixmap(Images::readingSwatch());
    // The legend's words are short; what each colour means exactly is in its tooltip.
    const std::tuple<LegendItem, QLabel*, QLabel*> legend[] = {
        {LegendItem::Green, ui->imgLegSukces, ui->lblSukces},
        {LegendItem::Red, ui->imgLegNieudany, ui->lblNieudany},
        {LegendItem::Yellow, ui->imgLegTrwa, ui->lblTrwa},
        {LegendItem::Reading, ui->imgLegTeraz, ui->lblTeraz}};
    for (const auto& [item, image, text] : legend) {
        text->setText(LegendText(item));
        image->setToolTip(LegendTip(item));
        text->setToolTip(LegendTip(item));
    }

    // Its own line over the buttons: the top strip and the button row have no room to spare.
    lblOdpytywanie = new QLabel(ui->grpPostep);
    lblOdpytywanie->setObjectName(QStringLiteral("lblOdpytywanie"));
    lblOdpytywanie->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    ui->layPostep->insertWidget(ui->layPostep->indexOf(ui->pnPolaczenia) + 1, lblOdpytywanie);
    connect(ui->btnRozpocznij, &QPushButton::clicked, m_core.get(), &RingwardenCore::btnRozpocznijClick);
    connect(ui->btnTeraz, &QPushButton::clicked, this, [this] { m_core->btnTerazClick(currentRow()); });
    connect(ui->btnGPRS, &QPushButton::clicked, m_core.get(), &RingwardenCore::btnGPRSClick);
    // The GPRS table is kept, never shown.
    auto* DBGrid1 = new QTableView(ui->tsStan);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->setModel(&m_core->daneGPRS());
    DBGrid1->hide();
    connect(ui->btnLogAsAdmin, &QPushButton::clicked, m_core.get(), &RingwardenCore::AdminLogin);
    connect(ui->btnChangePass, &QPushButton::clicked, m_core.get(), &RingwardenCore::SetPassword);
    connect(ui->btnAppTerminante, &QPushButton::clicked, this, &QWidget::close);
    connect(ui->btnHide, &QPushButton::clicked, this, &QWidget::hide);
    connect(ui->btnSavePorty, &QPushButton::clicked, this, [this] {
        TextList lines;
        for (const QString& line : ui->mmPorty->toPlainText().split(QLatin1Char('\n')))
            lines.push_back(ToCp1250(line));
        m_core->SavePortList(lines);
    });
    QPalette face = ui->mmSamplePorty->palette();
    face.setColor(QPalette::Base, face.color(QPalette::Button));
    ui->mmSamplePorty->setPalette(face);
    ui->mmPorty->setFont(fixedPitchFont());

    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        TrayIcon = new QSystemTrayIcon(Images::programIcon(), this);
        TrayIcon->setObjectName(QStringLiteral("TrayIcon"));
        TrayIcon->setToolTip(ApplicationTitle);
        connect(TrayIcon, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                        TrayIconClick();
                });
        TrayIcon->show();
    } else {
        ui->btnHide->setEnabled(false); // without a tray the window could not come back
    }

    m_eventsTab =
        new EventsTab(ui->pcMain, *m_core, [this](const std::string& name) { showHistoryOf(name); });

    // Start-up steps 1 and 2; the rest is the core's.
    setWindowTitle(windowTitle() + QStringLiteral(" B 1.3/O 1.4"));
    ui->pcMain->setCurrentWidget(ui->tsStan);
    if (!m_core->startUp()) {
        m_endRequested = true;
        return;
    }
    m_eventsTab->refresh();
    m_dni->button(GprsDaysInRange(m_core->settings().dni) - 1)->setChecked(true);
    QStringList portLines;
    for (const std::string& line : m_core->portLines())
        portLines << FromCp1250(line);
    ui->mmPorty->setPlainText(portLines.join(QLatin1Char('\n')));

    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
            &TfrmRingwarden::actlstUpdate);
    actlstUpdate();
    if (!m_core->startUpProblems().isEmpty()) {
        // Beside the main window, once it is up; polling has started already.
        auto* problems = new TfrmProblemy(m_core->startUpProblems(), this);
        problems->setObjectName(QStringLiteral("TfrmProblemy"));
        problems->setAttribute(Qt::WA_DeleteOnClose);
        QTimer::singleShot(0, problems, [this, problems] {
            problems->move(frameGeometry().center() - problems->rect().center());
            problems->show();
        });
    }

    m_layout = new WindowLayout(this, std::filesystem::path(m_core->programFolder()) / "okno.ini",
                                "TfrmRingwarden");
    m_layout->keepColumns(m_fitter, "Kolumny");
    m_openWide = !m_layout->restore();
}

void TfrmRingwarden::showEvent(QShowEvent* event) {
    // Laid out by now and not yet on the screen: widened here, it opens at its width.
    if (std::exchange(m_openWide, false)) openWideEnough();
    QWidget::showEvent(event);
}

void TfrmRingwarden::openWideEnough() {
    // The grid's columns as fitted to the register, beside its row marks, inside its frame, with
    // room for a scroll bar down.
    QTableView* grid = ui->grdDane;
    int columns = 0;
    for (int c = 0; c < DaneModel::ColumnCount; ++c)
        columns += m_fitter->need(c);
    const int wanted = columns + grid->verticalHeader()->sizeHint().width() + 2 * grid->frameWidth() +
                       style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, grid) + 2;
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int room = screen ? screen->availableGeometry().width() : width();
    const int opened = std::clamp(width() + wanted - grid->width(), width(), std::max(width(), room));
    if (opened == width()) return;
    resize(opened, height());
    if (screen) move(screen->availableGeometry().center() - rect().center());
}

int TfrmRingwarden::selectedGprsDays() const {
    return m_dni ? m_dni->checkedId() + 1 : m_core->settings().dni;
}

int TfrmRingwarden::currentRow() const {
    const QModelIndex current = ui->grdDane->currentIndex();
    return current.isValid() ? current.row() : -1;
}

void TfrmRingwarden::actlstUpdate() {
    if (m_endRequested || m_closed) return;
    const ControlStates s = m_core->controlStates();
    // Only changes are applied: the rule runs whenever the application becomes idle.
    ui->btnTeraz->setEnabled(s.btnTerazEnabled);
    ui->btnChangePass->setVisible(s.btnChangePassVisible);
    ui->btnLogAsAdmin->setText(s.btnLogAsAdminCaption);
    for (QAction* action : {actAddAuto, actEditAuto, actDelAuto})
        action->setEnabled(s.registerActionsEnabled);
    for (QPushButton* button : {ui->btnDodaj, ui->btnEdytuj, ui->btnDel})
        if (button->toolTip() != s.registerActionsTip) button->setToolTip(s.registerActionsTip);
    const int settingsTab = ui->pcMain->indexOf(ui->tsUstawienia);
    if (ui->pcMain->isTabVisible(settingsTab) != s.tsUstawieniaVisible)
        ui->pcMain->setTabVisible(settingsTab, s.tsUstawieniaVisible);
    ui->btnRozpocznij->setText(s.btnRozpocznijCaption);
    if (ui->btnRozpocznij->font().bold() != s.btnRozpocznijBold) {
        QFont font = ui->btnRozpocznij->font();
        font.setBold(s.btnRozpocznijBold);
        ui->btnRozpocznij->setFont(font);
    }
    ui->btnRozpocznij->setEnabled(s.btnRozpocznijEnabled);
    const bool polling = m_core->Timer().isActive();
    const QString pollingText = polling ? QStringLiteral("Odpytywanie: WŁĄCZONE (co %1 s)")
                                              .arg(std::max(1, m_core->Timer().interval() / 1000))
                                        : QStringLiteral("Odpytywanie: ZATRZYMANE");
    if (lblOdpytywanie->text() != pollingText) {
        lblOdpytywanie->setText(pollingText);
        lblOdpytywanie->setStyleSheet(polling ? QStringLiteral("color: #006400; font-weight: bold;")
                                              : QStringLiteral("color: #b00000; font-weight: bold;"));
    }
    if (ui->pnPolaczenia->isVisibleTo(this) != s.pnPolaczeniaVisible) {
        ui->pnPolaczenia->setVisible(s.pnPolaczeniaVisible);
        if (s.pnPolaczeniaVisible) ui->pnPolaczenia->raise();
    }
}

void TfrmRingwarden::showModemGrid() {
    const TextList& letters = m_core->modemLetters();
    const auto& ports = m_core->ports();
    ui->grdModem->setColumnCount(int(letters.size()));
    for (int c = 0; c < int(letters.size()); ++c) {
        auto* name = new QTableWidgetItem(size_t(c) < ports.size() ? FromCp1250(ports[size_t(c)].PortName)
                                                                   : QString());
        name->setBackground(palette().button());
        name->setTextAlignment(Qt::AlignCenter);
        ui->grdModem->setItem(0, c, name);
        auto* letter = new QTableWidgetItem(FromCp1250(letters[size_t(c)]));
        letter->setTextAlignment(Qt::AlignCenter);
        letter->setToolTip(modemLetterTip(letters[size_t(c)], m_core->ownReaderOn(size_t(c))));
        ui->grdModem->setItem(1, c, letter);
    }
    fitModemGrid();
}

void TfrmRingwarden::fitModemGrid() {
    // Many ports need a scroll bar; the grid grows by its height so that it never hides the letters.
    QTableWidget* grid = ui->grdModem;
    const int frame = 2 * grid->frameWidth();
    const bool scrolls = grid->horizontalHeader()->length() > grid->width() - frame;
    grid->setHorizontalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    const int bar = scrolls ? grid->horizontalScrollBar()->sizeHint().height() : 0;
    grid->setFixedHeight(grid->rowHeight(0) + grid->rowHeight(1) + frame + bar);
}

void TfrmRingwarden::makeDaneFitter() {
    // Each column as wide as its title and values, the given widths the least; tick-box columns keep
    // the width of their 16-pixel box at left + 2, so it is never cut, and take no spare room.
    std::vector<ColumnFitter::Column> columns;
    for (int c = 0; c < DaneModel::ColumnCount; ++c) {
        const int given = DaneModel::relativeWidth(c);
        if (DaneModel::isTickBoxColumn(c))
            columns.push_back({std::max(2 + 16, given), 0, false});
        else
            columns.push_back({given > 0 ? given : ui->grdDane->horizontalHeader()->defaultSectionSize(),
                               std::max(1, given), true});
    }
    m_fitter = new ColumnFitter(ui->grdDane, std::move(columns));
    QFont bold = ui->grdDane->font();
    bold.setBold(true); // the row being read shows its name and port in bold
    m_fitter->setValueFont(bold);
    // A port name appears only while its read runs: room for every one from the start.
    m_fitter->setExtraNeed([this](int c, const QFontMetrics& values) {
        int need = 0;
        if (c == DaneModel::ColPort)
            for (const TPortRec& port : m_core->ports())
                need = std::max(need, values.horizontalAdvance(FromCp1250(port.PortName)) + 8);
        return need;
    });
}

bool TfrmRingwarden::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->grdDane && event->type() == QEvent::KeyPress)
        return grdDaneKeyPress(*static_cast<QKeyEvent*>(event));
    if (watched == ui->grdModem && event->type() == QEvent::Resize) fitModemGrid();
    return QWidget::eventFilter(watched, event);
}

void TfrmRingwarden::grdDaneCellClick(const QModelIndex& index) {
    if (index.isValid() && index.column() == DaneModel::ColAktualizowac)
        m_core->toggleAktualizowac(index.row());
}

bool TfrmRingwarden::grdDaneKeyPress(const QKeyEvent& key) {
    const QModelIndex current = ui->grdDane->currentIndex();
    if (!current.isValid() || (key.modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier))) return false;
    if (key.key() == Qt::Key_Space) {
        m_core->toggleAktualizowac(current.row());
        return true;
    }
    // Typed letters find a vehicle by its name, whichever column is current.
    const QString text = key.text();
    if (!text.isEmpty() && text.at(0).isPrint() && current.column() != DaneModel::ColAuto)
        ui->grdDane->setCurrentIndex(current.sibling(current.row(), DaneModel::ColAuto));
    return false;
}

void TfrmRingwarden::grdDaneContextMenu(QTableView* view, const QPoint& pos) {
    if (view->columnAt(pos.x()) == DaneModel::ColAktualizowac) {
        pmAkt->popup(view->viewport()->mapToGlobal(pos));
        return;
    }
    m_historyRow = view->rowAt(pos.y());
    if (m_historyRow >= 0) pmHistoria->popup(view->viewport()->mapToGlobal(pos));
}

void TfrmRingwarden::showHistory(int row) {
    if (row < 0 || row >= m_core->Dane().rowCount()) return;
    showHistoryOf(m_core->Dane().row(row).Auto);
}

void TfrmRingwarden::showHistoryOf(const std::string& name) {
    for (TfrmHistoria* open : findChildren<TfrmHistoria*>()) {
        if (open->autoName() != name) continue;
        open->reload();
        open->showNormal();
        open->raise();
        open->activateWindow();
        return;
    }
    auto* window = new TfrmHistoria(name, m_core->historyFile(name), *m_clock, *m_op, this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
}

void TfrmRingwarden::updateOverdueLabel() {
    const DaneModel& dane = m_core->Dane();
    const int overdue = dane.overdueCount();
    ui->lblZalegle->setText(overdue == 0
                                ? QStringLiteral("Zaległe odczyty: brak")
                                : QStringLiteral("Zaległe odczyty: %1 (ponad %2 dni bez dobrego odczytu)")
                                      .arg(overdue)
                                      .arg(dane.thresholdDays()));
    ui->lblZalegle->setStyleSheet(overdue == 0 ? QString()
                                               : QStringLiteral("color: #b00000; font-weight: bold;"));
}

void TfrmRingwarden::btnRaportClick() {
    const QString suggested =
        QDir(QDir::homePath())
            .filePath(
                QStringLiteral("raport_floty_%1.pdf").arg(QString::fromStdString(m_clock->now().isoDate())));
    const QString path =
        m_op->askSaveFileName(QStringLiteral("Raport floty"), suggested,
                              {QStringLiteral("Raport PDF (*.pdf)"), QStringLiteral("Raport CSV (*.csv)")});
    if (path.isEmpty()) return;
    try {
        WriteFleetReportFile(m_core->fleetReport(), path.toStdString());
        m_op->ShowInfoMessage(QStringLiteral("Raport zapisano w pliku:\r\n") + path);
    } catch (const std::exception& e) {
        m_op->showError(QStringLiteral("Nie zapisano raportu: ") + QString::fromUtf8(e.what()));
    }
}

void TfrmRingwarden::TrayIconClick() {
    showNormal();
    raise();
    activateWindow();
}

void TfrmRingwarden::closeWithoutQuestion() {
    if (m_endRequested || m_closed) return;
    m_layout->save();
    // Nobody may be there to close a box: a shutdown would wait for it.
    m_core->FormClose(selectedGprsDays(), true);
    m_closed = true;
    emit closed();
}

void TfrmRingwarden::closeEvent(QCloseEvent* event) {
    if (m_endRequested || m_closed) {
        event->accept();
        return;
    }
    if (!m_core->FormCloseQuery()) {
        event->ignore();
        return;
    }
    m_layout->save();
    m_core->FormClose(selectedGprsDays());
    m_closed = true;
    event->accept();
    emit closed();
}
