/*
 * Lets the user pick a kind of report, vehicles and a stretch of time, counts the report on a
 * worker thread and shows it in a sortable table. run() reads the choices and starts the thread,
 * which posts its outcome to finished() in the window's own thread; there m_result and the table
 * model are filled. Between the two, m_busy keeps a second run or an export from starting. The
 * month list and the exports work from m_result, and a corrected or recomputed month, or an export
 * that keeps months, ends in run() again.
 */
#include "ReportsWindow.h"

#include "FileIo.h"
#include "PdfPrinter.h"
#include "ReportFiles.h"
#include "ReportTableModel.h"
#include "RouteExport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

namespace {
namespace reports_window {

// The order of the combo box: kind() and setKind() take a position in this array as the position
// in the box, so the box must be filled from it and from nothing else.
constexpr ReportKind kinds[] = {ReportKind::Trips, ReportKind::Stops,   ReportKind::Visits,
                                ReportKind::Days,  ReportKind::Drivers, ReportKind::MileageLog};

QString qt(const std::string& s) {
    return QString::fromStdString(s);
}

// A row's stretch of the route, whole minutes around it.
std::pair<DateTime, DateTime> minutesAround(const RowSpan& span) {
    // The start loses its seconds and the end goes on to the next full minute, so the row's
    // stretch is never cut. 16:05:20 to 16:41:10 gives 16:05 to 16:42; an end at exactly 16:41:00
    // also gives 16:42, as 60 - 0 seconds are added.
    const DateTime from = LocalFromInstant(span.from);
    const DateTime to = LocalFromInstant(span.to);
    return {from.addSeconds(-from.second()), to.addSeconds(60 - to.second())};
}

} // namespace reports_window
} // namespace

using namespace reports_window;

// The questions are held as functions, so the methods below ask through m_ask and do not depend on
// real dialogs. A cancelled file dialog gives an empty name, which exportAs() takes as no.
ReportsWindow::Ask ReportsWindow::Ask::Dialogs(QWidget* parent) {
    Ask ask;
    ask.file = [parent](const QString& proposed, const QString& filter) {
        return QFileDialog::getSaveFileName(parent, QStringLiteral("Zapisz raport"), proposed, filter);
    };
    ask.yes = [parent](const QString& question) {
        return QMessageBox::question(parent, QStringLiteral("Potwierdzenie"), question) == QMessageBox::Yes;
    };
    ask.text = [parent](const QString& question, const QString& current) -> std::optional<QString> {
        bool ok = false;
        const QString text = QInputDialog::getText(parent, QStringLiteral("Raporty"), question,
                                                   QLineEdit::Normal, current, &ok);
        // Cancel must differ from an empty answer: correctOdometer() takes empty text as a wish to
        // drop the typed reading.
        if (!ok) return std::nullopt;
        return text;
    };
    return ask;
}

ReportsWindow::ReportsWindow(OpenStore openStore, const Clock& clock, QWidget* parent)
    : QDialog(parent), m_openStore(std::move(openStore)), m_clock(clock), m_ask(Ask::Dialogs(this)) {
    setObjectName(QStringLiteral("ReportsWindow"));
    setWindowTitle(QStringLiteral("Raporty"));
    m_kind = new QComboBox(this);
    m_kind->setObjectName(QStringLiteral("cbRodzaj"));
    for (const ReportKind k : kinds)
        m_kind->addItem(qt(std::string(ReportKindName(k))));
    m_times = new RangeChooser(m_clock,
                               {RouteRange::Kind::LastHour, RouteRange::Kind::Today,
                                RouteRange::Kind::Yesterday, RouteRange::Kind::SevenDays,
                                RouteRange::Kind::ThisMonth, RouteRange::Kind::LastMonth},
                               this);
    m_times->show({RouteRange::Kind::Today, {}, {}}, false);
    connect(m_times, &RangeChooser::quickChosen, this, &ReportsWindow::run);
    m_show = new QPushButton(QStringLiteral("Pokaż"), this);
    m_show->setObjectName(QStringLiteral("btPokaz"));
    // Enter in the dialog presses this button. The export, month and close buttons give up
    // autoDefault further down, as a QDialog would otherwise let Enter press whichever of them has
    // the focus.
    m_show->setDefault(true);

    m_all = new QCheckBox(QStringLiteral("wszystkie"), this);
    m_all->setObjectName(QStringLiteral("cbWszystkie"));
    m_vehicles = new QListWidget(this);
    m_vehicles->setObjectName(QStringLiteral("lwPojazdy"));
    m_vehicles->setMinimumWidth(130);

    m_months = new QListWidget(this);
    m_months->setObjectName(QStringLiteral("lwMiesiace"));
    m_months->setWordWrap(true);
    auto* correct = new QPushButton(QStringLiteral("Popraw stan licznika…"), this);
    correct->setObjectName(QStringLiteral("btPoprawLicznik"));
    auto* again = new QPushButton(QStringLiteral("Przelicz ponownie…"), this);
    again->setObjectName(QStringLiteral("btPrzelicz"));
    m_monthsBox = new QWidget(this);
    auto* monthsLayout = new QVBoxLayout(m_monthsBox);
    monthsLayout->setContentsMargins(0, 0, 0, 0);
    monthsLayout->addWidget(new QLabel(QStringLiteral("Miesiące ewidencji (cel wyjazdu wpisuje się w wierszu "
                                                      "przejazdu):"),
                                       m_monthsBox));
    auto* monthButtons = new QHBoxLayout;
    monthButtons->addWidget(m_months, 1);
    auto* monthActions = new QVBoxLayout;
    monthActions->addWidget(correct);
    monthActions->addWidget(again);
    monthActions->addStretch();
    monthButtons->addLayout(monthActions);
    monthsLayout->addLayout(monthButtons);
    // Room for about five lines of text; a longer list scrolls and leaves the height to the table.
    m_months->setMaximumHeight(m_months->fontMetrics().height() * 5 + 12);

    m_model = new ReportTableModel(this);
    m_model->setSavePurpose([this](int row, const QString& purpose) { return savePurpose(row, purpose); });
    m_sorted = new QSortFilterProxyModel(this);
    m_sorted->setSourceModel(m_model);
    // Without this role the proxy would compare the displayed texts, not the values behind them.
    m_sorted->setSortRole(ReportTableModel::SortRole);
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("tvWynik"));
    m_table->setModel(m_sorted);
    m_table->setSortingEnabled(true);
    m_table->sortByColumn(-1, Qt::AscendingOrder); // in the report's own order until a title is clicked
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 6);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setWordWrap(false);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("lbStan"));
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_csv = new QPushButton(QStringLiteral("Eksport CSV…"), this);
    m_csv->setObjectName(QStringLiteral("btCsv"));
    m_xlsx = new QPushButton(QStringLiteral("Eksport XLSX…"), this);
    m_xlsx->setObjectName(QStringLiteral("btXlsx"));
    m_pdf = new QPushButton(QStringLiteral("Eksport PDF…"), this);
    m_pdf->setObjectName(QStringLiteral("btPdf"));
    auto* close = new QPushButton(QStringLiteral("Zamknij"), this);
    for (QPushButton* b : {m_csv, m_xlsx, m_pdf, close, correct, again})
        b->setAutoDefault(false);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Rodzaj:"), this));
    top->addWidget(m_kind);
    top->addSpacing(8);
    m_times->addTimesTo(top);
    top->addWidget(m_show);
    top->addSpacing(12);
    m_times->addQuickTo(top);
    top->addStretch();
    auto* left = new QWidget(this);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(new QLabel(QStringLiteral("Pojazdy:"), left));
    leftLayout->addWidget(m_all);
    leftLayout->addWidget(m_vehicles, 1);
    auto* right = new QWidget(this);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addWidget(m_monthsBox);
    rightLayout->addWidget(m_table, 1);
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->addWidget(left);
    split->addWidget(right);
    split->setStretchFactor(1, 1);
    split->setSizes({160, 1100});
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_csv);
    buttons->addWidget(m_xlsx);
    buttons->addWidget(m_pdf);
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(split, 1);
    layout->addWidget(m_status);
    layout->addLayout(buttons);
    resize(1280, 680);

    m_monthsBox->hide();
    // Nothing can be exported until finished() has a report.
    for (QPushButton* b : {m_csv, m_xlsx, m_pdf})
        b->setEnabled(false);
    connect(m_show, &QPushButton::clicked, this, &ReportsWindow::run);
    connect(m_csv, &QPushButton::clicked, this, &ReportsWindow::exportCsv);
    connect(m_xlsx, &QPushButton::clicked, this, &ReportsWindow::exportXlsx);
    connect(m_pdf, &QPushButton::clicked, this, &ReportsWindow::exportPdf);
    connect(correct, &QPushButton::clicked, this, &ReportsWindow::correctOdometer);
    connect(again, &QPushButton::clicked, this, &ReportsWindow::recompute);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    // The index comes from the sorted proxy, not from the model; openRow() maps it back.
    connect(m_table, &QTableView::activated, this, &ReportsWindow::openRow);
    // The box and the list set each other, and m_ticking stops the echo. Without it, ticking the
    // box with three vehicles would tick the first, the list's handler would see 1 of 3 and untick
    // the box, and that would untick the vehicles again.
    connect(m_all, &QCheckBox::toggled, this, [this](bool on) {
        if (m_ticking) return;
        m_ticking = true;
        for (int i = 0; i < m_vehicles->count(); ++i)
            m_vehicles->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
        m_ticking = false;
    });
    connect(m_vehicles, &QListWidget::itemChanged, this, [this] {
        if (m_ticking) return;
        m_ticking = true;
        // An empty list has 0 of 0 vehicles ticked, which must not count as all of them.
        m_all->setChecked(chosenVehicles().size() == m_vehicles->count() && m_vehicles->count() > 0);
        m_ticking = false;
    });
}

ReportsWindow::~ReportsWindow() {
    // The worker uses this window, and destroying a std::thread that is still joinable ends the
    // program. Closing down therefore waits for a report that is still being counted.
    if (m_worker.joinable()) m_worker.join();
}

void ReportsWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only an empty list is loaded here, so a window hidden and shown again keeps its list and
    // ticks.
    if (m_vehicles->count() == 0) loadVehicles();
}

void ReportsWindow::loadVehicles() {
    // clear() drops the ticks with the items, so the names are remembered first and ticked again
    // at the end. A vehicle that is no longer in the history loses its tick.
    const QStringList chosen = chosenVehicles();
    try {
        // Opened before the list is cleared: if the history cannot be opened, the old list stays.
        const auto store = m_openStore();
        // New items and their check states make the list emit itemChanged, which has to be ignored
        // while the list is only half built.
        m_ticking = true;
        m_vehicles->clear();
        for (const std::string& v : store->vehicles()) {
            auto* item = new QListWidgetItem(qt(v), m_vehicles);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(Qt::Unchecked);
        }
        m_ticking = false;
        chooseVehicles(chosen);
    } catch (const std::exception& e) {
        // The exception skips the line that clears the flag; left set, it would make the window
        // ignore later ticks of the box and the list.
        m_ticking = false;
        tell(QStringLiteral("Historia pozycji niedostępna: ") + qt(e.what()), true);
    }
}

void ReportsWindow::openFor(const QString& vehicle) {
    // The list as the history has it now; a vehicle whose first report is not written yet too.
    loadVehicles();
    if (m_vehicles->findItems(vehicle, Qt::MatchExactly).isEmpty()) {
        m_ticking = true;
        // The item gets no check state here; chooseVehicles() below sets it, and with it the box
        // becomes visible.
        auto* item = new QListWidgetItem(vehicle, m_vehicles);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        m_ticking = false;
    }
    chooseVehicles({vehicle});
}

void ReportsWindow::setKind(ReportKind kind) {
    // A kind that is not in the list leaves the choice as it was.
    for (std::size_t i = 0; i < std::size(kinds); ++i)
        if (kinds[i] == kind) m_kind->setCurrentIndex(int(i));
}

ReportKind ReportsWindow::kind() const {
    // A combo box without a selection has index -1; the first kind is taken then.
    return kinds[std::size_t(std::max(0, m_kind->currentIndex()))];
}

void ReportsWindow::setRange(const DateTime& from, const DateTime& to) {
    m_times->show({RouteRange::Kind::Fixed, from, to}, true);
}

void ReportsWindow::setQuickRange(RouteRange::Kind kind) {
    // The two ends stay empty because a quick range is worked out from the clock, again at each
    // run() through refresh().
    m_times->show({kind, {}, {}}, true);
}

void ReportsWindow::chooseVehicles(const QStringList& vehicles) {
    // The flag is simply cleared at the end, not put back to its earlier value, so a caller must
    // not rely on it staying set across this call.
    m_ticking = true;
    for (int i = 0; i < m_vehicles->count(); ++i)
        m_vehicles->item(i)->setCheckState(vehicles.contains(m_vehicles->item(i)->text()) ? Qt::Checked
                                                                                          : Qt::Unchecked);
    // Set here by hand, since the handler that normally keeps the box in step with the list is
    // silenced.
    m_all->setChecked(m_vehicles->count() > 0 && chosenVehicles().size() == m_vehicles->count());
    m_ticking = false;
}

QStringList ReportsWindow::chosenVehicles() const {
    QStringList out;
    for (int i = 0; i < m_vehicles->count(); ++i)
        if (m_vehicles->item(i)->checkState() == Qt::Checked) out << m_vehicles->item(i)->text();
    return out;
}

QString ReportsWindow::status() const {
    return m_status->text();
}

void ReportsWindow::tell(const QString& text, bool failed) {
    m_status->setStyleSheet(failed ? QStringLiteral("color: #b00020;") : QString());
    m_status->setText(text);
}

ReportContext ReportsWindow::context(HistoryStore& store) const {
    return ReportContext::From(store.catalog(), m_rules);
}

void ReportsWindow::run() {
    // Exports and month actions call this too, not only the button, so the disabled button alone
    // would not keep out a second run.
    if (m_busy) return;
    const QStringList vehicles = chosenVehicles();
    if (vehicles.isEmpty()) return tell(QStringLiteral("Zaznacz pojazd, kilka albo wszystkie."), true);
    // First the quick range is moved up to the present moment, then the boxes are read. The other
    // way round the report would cover the range as it stood when it was chosen.
    m_times->refresh();
    QString why;
    const auto typed = m_times->typed(why, true);
    if (!typed) return tell(why, true);
    // An empty stretch is refused as well: 16:05 to 16:05 on the same day does not pass.
    if (!(typed->first < typed->second))
        return tell(QStringLiteral("Koniec zakresu musi być po jego początku."), true);
    ReportRequest request{kind(), {}, typed->first, typed->second};
    for (const QString& v : vehicles)
        request.vehicles.push_back(v.toStdString());
    m_busy = true;
    m_show->setEnabled(false);
    tell(QStringLiteral("Liczenie raportu…"));
    // The clock is read here, in the window's thread, and the worker gets the moment as a value.
    const Instant now = InstantFromLocal(m_clock.now());
    // Assigning to a std::thread that is still joinable ends the program, so an earlier worker is
    // joined first.
    if (m_worker.joinable()) m_worker.join();
    // Request, rules and the store's opener are copied into the thread, so ticks or dates changed
    // during the count do not reach it. The window itself is touched only through the queued call
    // at the end.
    m_worker = std::thread([this, request, now, open = m_openStore, rules = m_rules] {
        std::optional<ReportResult> result;
        QString failure;
        try {
            // The worker opens a store of its own and shares none with the window's thread.
            const auto store = open();
            const ReportContext context = ReportContext::From(store->catalog(), rules);
            result = RunReport(*store, context, request, now);
        } catch (const std::exception& e) {
            // An exception leaving the thread's function would end the program, so it is turned
            // into text, and the empty result tells finished() of the failure.
            failure = qt(e.what());
        }
        // Queued, so finished() runs from the event loop of the window's thread, where widgets may
        // be changed.
        QMetaObject::invokeMethod(
            this,
            [this, result = std::move(result), failure]() mutable { finished(std::move(result), failure); },
            Qt::QueuedConnection);
    });
}

void ReportsWindow::finished(std::optional<ReportResult> result, QString failure) {
    // Posting this call was the worker's last step, so the wait is short.
    if (m_worker.joinable()) m_worker.join();
    m_busy = false;
    m_show->setEnabled(true);
    if (!result) {
        // Cleared before showMonths(), which reads m_result to decide whether the month list is
        // shown.
        m_result.reset();
        m_model->setTable({});
        showMonths();
        for (QPushButton* b : {m_csv, m_xlsx, m_pdf})
            b->setEnabled(false);
        // The note belongs to the run that has just failed; kept, it would turn up beside some
        // later report.
        m_note.clear();
        return tell(QStringLiteral("Raport nieudany: ") + failure, true);
    }
    m_result = std::move(result);
    // Rows of a kept month keep their purposes.
    std::vector<bool> locked;
    // One flag for each entry, month after month, which fits the table as long as its rows follow
    // the same order. A kept month of 20 trips and then an open one of 15 give 20 locked rows and
    // 15 free ones.
    for (const MileageMonth& m : m_result->months)
        locked.insert(locked.end(), m.entries.size(), m.keptAt.has_value());
    // A sort chosen for the last report would otherwise carry over to the new one, whose column at
    // that place may be quite another.
    m_table->sortByColumn(-1, Qt::AscendingOrder);
    // The model gets its own copy of the table, so a purpose typed later has to be changed in
    // both: setData() changes the model's and savePurpose() the one in m_result.
    m_model->setTable(m_result->table, std::move(locked));
    m_table->resizeColumnsToContents();
    // Room to read and type a purpose.
    if (const int c = m_model->purposeColumn(); c >= 0)
        m_table->setColumnWidth(
            c, std::max(m_table->columnWidth(c),
                        fontMetrics().horizontalAdvance(QStringLiteral("Dostawa towaru do klienta, "
                                                                       "zamówienie 1234"))));
    showMonths();
    for (QPushButton* b : {m_csv, m_xlsx, m_pdf})
        b->setEnabled(true);
    QString text = QStringLiteral("Wierszy: %1.").arg(m_result->table.rows.size());
    // The hint about the map is given only when there is a span entry for every row.
    if (m_result->table.spans.size() == m_result->table.rows.size() && !m_result->table.rows.empty())
        text += QStringLiteral(" Dwukrotne kliknięcie wiersza pokazuje jego trasę na mapie.");
    // Taken and emptied in one step, so the note from an export is said once, in front of the row
    // count.
    const QString note = std::exchange(m_note, QString());
    tell(note.isEmpty() ? text : note + QStringLiteral(" ") + text);
}

void ReportsWindow::showMonths() {
    m_months->clear();
    // The kind is taken from the report on screen, not from the combo box, which may have been
    // changed since.
    const bool log = m_result && m_result->request.kind == ReportKind::MileageLog;
    m_monthsBox->setVisible(log);
    if (!log) return;
    // One item for each month in the order of m_result; chosenMonth() uses the item's row as the
    // index.
    for (const MileageMonth& m : m_result->months) {
        auto* item = new QListWidgetItem(qt(MileageMonthLine(m)), m_months);
        const QString changed = qt(MileageChangeText(m));
        if (!changed.isEmpty()) {
            item->setForeground(QColor(176, 0, 32));
            item->setText(item->text() + QStringLiteral(" — przelicz, aby ją zastąpić"));
            item->setToolTip(changed);
        }
    }
    // The first month is selected at once, so the two month buttons have something to work on
    // without a click.
    if (m_months->count() > 0) m_months->setCurrentRow(0);
}

// The pointer leads into m_result and is good only until finished() replaces or clears it.
const MileageMonth* ReportsWindow::chosenMonth() const {
    if (!m_result) return nullptr;
    const int row = m_months->currentRow();
    if (row < 0 || row >= int(m_result->months.size())) return nullptr;
    return &m_result->months[std::size_t(row)];
}

void ReportsWindow::openRow(const QModelIndex& index) {
    // A double click on a purpose that can be typed opens its editor, so it must not open the map
    // too. In a kept month the same cell is not editable and opens the route like the others.
    if (!m_openRoute || !index.isValid() ||
        (m_model->flags(m_sorted->mapToSource(index)) & Qt::ItemIsEditable))
        return;
    const int row = m_sorted->mapToSource(index).row();
    const auto& spans = m_model->table().spans;
    // A row may have no span, or the report no spans at all; there is no route to show then.
    if (row < 0 || std::size_t(row) >= spans.size() || !spans[std::size_t(row)]) return;
    const RowSpan& span = *spans[std::size_t(row)];
    const auto [from, to] = minutesAround(span);
    m_openRoute(qt(span.vehicle), from, to);
}

// The model calls this from setData() with its own row number, not the one on screen, so sorting
// does not matter. When it returns false the cell stays as it was.
bool ReportsWindow::savePurpose(int row, const QString& purpose) {
    if (!m_result || std::size_t(row) >= m_model->table().spans.size() ||
        !m_model->table().spans[std::size_t(row)])
        return false;
    const RowSpan span = *m_model->table().spans[std::size_t(row)];
    try {
        const auto store = m_openStore();
        MileageLog(*store, context(*store), span.from)
            .setPurpose(span.vehicle, span.from, purpose.toStdString());
    } catch (const std::exception& e) {
        tell(QStringLiteral("Nie zapisano celu wyjazdu: ") + qt(e.what()), true);
        return false;
    }
    // The entry is found by vehicle and start moment, the same pair the log saves it under. The
    // months must follow the change, because exportAs() hands them to keep() and the table is
    // built from them again.
    for (MileageMonth& m : m_result->months)
        for (MileageEntry& e : m.entries)
            if (m.vehicle == span.vehicle && e.start == span.from) e.purpose = purpose.toStdString();
    m_result->table = MileageTable(m_result->months);
    tell(QStringLiteral("Cel wyjazdu %1 z %2 zapisany.")
             .arg(qt(span.vehicle), qt(MomentText(span.from).substr(0, 16))));
    return true;
}

void ReportsWindow::correctOdometer() {
    const MileageMonth* m = chosenMonth();
    if (!m) return tell(QStringLiteral("Wybierz miesiąc ewidencji z listy."), true);
    const QString vehicle = qt(m->vehicle), month = qt(MonthName(m->month));
    const auto typed =
        m_ask.text(QStringLiteral("Stan licznika %1 na koniec: %2 [km]\n(puste pole: obliczony z "
                                  "przejazdów)")
                       .arg(vehicle, month),
                   m->endKm ? qt(DecimalText(*m->endKm, 1, ',')) : QString());
    // Cancelled: nothing changes.
    if (!typed) return;
    // Stays unset when the field was left blank, which asks for the reading worked out from the
    // trips.
    std::optional<double> endKm;
    if (!typed->trimmed().isEmpty()) {
        bool ok = false;
        endKm = QString(*typed).trimmed().replace(',', '.').toDouble(&ok);
        if (!ok) return tell(QStringLiteral("„%1” nie jest liczbą kilometrów.").arg(*typed), true);
    }
    const std::string v = m->vehicle;
    const DateTime first = m->month;
    try {
        const auto store = m_openStore();
        MileageLog(*store, context(*store), InstantFromLocal(m_clock.now())).correctEnd(v, first, endKm);
    } catch (const std::exception& e) {
        return tell(QStringLiteral("Nie zapisano stanu licznika: ") + qt(e.what()), true);
    }
    // The report on screen still has the old reading, so it is counted again, with the choices as
    // they now stand in the window.
    run();
}

void ReportsWindow::recompute() {
    const MileageMonth* m = chosenMonth();
    if (!m) return tell(QStringLiteral("Wybierz miesiąc ewidencji z listy."), true);
    const QString vehicle = qt(m->vehicle), month = qt(MonthName(m->month));
    // A month that is not kept is already worked out from the trips at each run, so there is
    // nothing to replace; this is said as plain information, not as an error.
    if (!m->keptAt)
        return tell(
            QStringLiteral("Ewidencja %1 za %2 nie jest zachowana: pokazana jest obliczona z przejazdów.")
                .arg(vehicle, month));
    // Asked first, because the kept month is replaced by what the trips, places and drivers give
    // today.
    if (!m_ask.yes(QStringLiteral("Zastąpić ewidencję %1 za %2 zachowaną przy eksporcie %3 obliczoną teraz z "
                                  "przejazdów, miejsc i kierowców?")
                       .arg(vehicle, month, qt(MomentText(*m->keptAt).substr(0, 16)))))
        return;
    const std::string v = m->vehicle;
    const DateTime first = m->month;
    try {
        const auto store = m_openStore();
        MileageLog(*store, context(*store), InstantFromLocal(m_clock.now())).recompute(v, first);
    } catch (const std::exception& e) {
        return tell(QStringLiteral("Nie przeliczono: ") + qt(e.what()), true);
    }
    run();
}

void ReportsWindow::exportAs(const QString& format) {
    // While a run is under way the old report is still on screen, but it is about to be replaced
    // and is not exported.
    if (!m_result || m_busy) return;
    const ReportRequest& r = m_result->request;
    // The proposed name joins the kind, the vehicle if there is just one, and the start. A mileage
    // log is named by its month, the first seven characters of the ISO date: 2024-03-01 gives
    // 2024-03, where other kinds have the full date.
    QString proposed = qt(std::string(ReportKindName(r.kind)));
    if (r.vehicles.size() == 1) proposed += QStringLiteral("_") + qt(r.vehicles[0]);
    proposed += QStringLiteral("_") +
                qt(r.kind == ReportKind::MileageLog ? r.from.isoDate().substr(0, 7) : r.from.isoDate()) +
                QStringLiteral(".") + format;
    const QString file =
        m_ask.file(proposed, format.toUpper() + QStringLiteral(" (*.") + format + QStringLiteral(")"));
    if (file.isEmpty()) return;
    int kept = 0;
    try {
        const ReportDocument document = m_result->document();
        std::string bytes;
        if (format == QStringLiteral("csv"))
            bytes = DocumentCsv(document);
        else if (format == QStringLiteral("xlsx"))
            bytes = DocumentXlsx(document);
        else
            bytes = PrintPdf(PrintedReport(document)).toStdString();
        // The file is written before the months are kept: if writing throws, the history is left
        // as it was.
        WriteExportFile(file.toStdString(), bytes);
        // The store is opened only when some month can be kept; for other reports the export does
        // not need the history.
        if (std::any_of(m_result->months.begin(), m_result->months.end(), Keepable)) {
            const auto store = m_openStore();
            kept =
                MileageLog(*store, context(*store), InstantFromLocal(m_clock.now())).keep(m_result->months);
        }
    } catch (const std::exception& e) {
        return tell(QStringLiteral("Nie zapisano raportu: ") + qt(e.what()), true);
    }
    if (kept > 0) {
        // Said once the report is shown again with its months kept.
        m_note =
            QStringLiteral("Zapisano %1. Zachowano w historii miesięcy ewidencji: %2.").arg(file).arg(kept);
        return run();
    }
    tell(QStringLiteral("Zapisano %1.").arg(file));
}
