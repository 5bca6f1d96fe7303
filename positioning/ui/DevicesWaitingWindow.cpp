/*
 * Shows the devices that wait for a decision in a table and turns a click on one of the two
 * decision buttons into a confirmed DeviceDecision for the callback. setWaiting keeps the shared
 * snapshot and fills the table in the snapshot's order, so a table row number is also an index
 * into m_waiting; decideChosen relies on that. The decision leaves through m_decide and its
 * outcome comes back to decisionDone, which reports it but leaves the rows alone. Rows change when
 * setWaiting gets another snapshot.
 */
#include "DevicesWaitingWindow.h"

#include "Cp1250.h"
#include "ServerOperator.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
namespace devices_waiting_window {

// Columns stands last and so equals the number of real columns, 7; it sizes the table and the text
// array in setWaiting. The header labels and that array are written in this order, so a new column
// has to go into all three at the same position.
enum Column { Vehicle, Bound, Device, Reports, First, Last, Address, Columns };

QString timeText(const DateTime& t) {
    return QString::fromStdString(t.logText());
}

} // namespace devices_waiting_window
} // namespace

using namespace devices_waiting_window;

// Builds the widgets first, then the connections, and last shows an empty list, because setWaiting
// touches the table, the empty label and both decision buttons.
DevicesWaitingWindow::DevicesWaitingWindow(ServerOperator& op, Decide decide, QWidget* parent)
    : QDialog(parent), m_op(op), m_decide(std::move(decide)) {
    setObjectName(QStringLiteral("DevicesWaitingWindow"));
    setWindowTitle(QStringLiteral("Urządzenia do zatwierdzenia"));
    auto* note = new QLabel(
        QStringLiteral(
            "Te pojazdy zgłosiły się z innego urządzenia niż zapisane dla ich numeru rejestracyjnego. "
            "Do decyzji ich raporty nie są zapisywane, a dane nie są z nich odczytywane. Zatwierdź "
            "urządzenie wymienione w pojeździe albo odrzuć obce."),
        this);
    note->setWordWrap(true);
    m_table = new QTableWidget(0, Columns, this);
    m_table->setObjectName(QStringLiteral("tvOczekujace"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("Pojazd"), QStringLiteral("Zapisane urządzenie"),
                                        QStringLiteral("Nowe urządzenie"), QStringLiteral("Raportów"),
                                        QStringLiteral("Pierwszy raport"), QStringLiteral("Ostatni raport"),
                                        QStringLiteral("Adres")});
    // Whole rows, one at a time: a decision concerns a single vehicle and device, whichever cell
    // was clicked.
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->setVisible(false);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_empty = new QLabel(QStringLiteral("Brak urządzeń do zatwierdzenia."), this);
    m_empty->setObjectName(QStringLiteral("lbBrak"));
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("lbWynik"));
    m_status->setWordWrap(true);
    m_accept = new QPushButton(QStringLiteral("Zatwierdź"), this);
    m_accept->setObjectName(QStringLiteral("btZatwierdz"));
    m_refuse = new QPushButton(QStringLiteral("Odrzuć"), this);
    m_refuse->setObjectName(QStringLiteral("btOdrzuc"));
    auto* close = new QPushButton(QStringLiteral("Zamknij"), this);
    close->setObjectName(QStringLiteral("btZamknij"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_accept);
    buttons->addWidget(m_refuse);
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(note);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_empty);
    layout->addWidget(m_status);
    layout->addLayout(buttons);
    resize(900, 360);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    connect(m_accept, &QPushButton::clicked, this, [this] { decideChosen(DeviceDecision::Kind::Accept); });
    connect(m_refuse, &QPushButton::clicked, this, [this] { decideChosen(DeviceDecision::Kind::Refuse); });
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &DevicesWaitingWindow::enableButtons);
    // An empty vector, not a null pointer: setWaiting returns at once on null, which would leave
    // the empty label and the buttons in their initial state.
    setWaiting(std::make_shared<const std::vector<WaitingDevice>>());
}

// Replaces the whole list; a null snapshot is ignored and the present list stays. The choice is
// carried over by vehicle and device, not by row number: if the chosen pair moves from row 2 to
// row 0, again becomes 0 and row 0 is selected.
void DevicesWaitingWindow::setWaiting(const WaitingSnapshot& waiting) {
    if (!waiting) return;
    // The same vehicle and device stay chosen wherever the list moves them.
    std::pair<std::string, std::string> chosen;
    // Has to be read before m_waiting is replaced, since the row number refers to the old
    // snapshot.
    const int current = m_table->currentRow();
    if (m_waiting && current >= 0 && current < int(m_waiting->size()))
        chosen = {(*m_waiting)[std::size_t(current)].vehicle, (*m_waiting)[std::size_t(current)].device};
    m_waiting = waiting;
    m_table->setRowCount(int(waiting->size()));
    int again = -1;
    for (int r = 0; r < int(waiting->size()); ++r) {
        const WaitingDevice& w = (*waiting)[std::size_t(r)];
        // The texts follow the Column order. The vehicle name goes through the CP1250 decoder,
        // while the other strings are read as UTF-8.
        const QString texts[Columns] = {NameFromCp1250(w.vehicle),
                                        w.bound.empty() ? QStringLiteral("-")
                                                        : QString::fromStdString(w.bound),
                                        QString::fromStdString(w.device),
                                        QString::number(w.reports),
                                        timeText(w.firstSeen),
                                        timeText(w.lastSeen),
                                        QString::fromStdString(w.address)};
        for (int c = 0; c < Columns; ++c) {
            auto* item = new QTableWidgetItem(texts[c]);
            if (c == Reports) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // The table takes ownership of the item and deletes the one that stood in this cell
            // before.
            m_table->setItem(r, c, item);
        }
        if (w.vehicle == chosen.first && w.device == chosen.second) again = r;
    }
    m_table->resizeColumnsToContents();
    // If the chosen pair has left the list, the selection is cleared, so that the buttons do not
    // act on whichever device moved into its row.
    if (again >= 0)
        m_table->selectRow(again);
    else
        m_table->clearSelection();
    m_table->setVisible(!waiting->empty());
    m_empty->setVisible(waiting->empty());
    // Called directly as well, since the table sends no selection signal when the selection did
    // not change.
    enableButtons();
}

// Looks at the selection and not at the current row, because a table can keep a current cell after
// its selection was cleared.
void DevicesWaitingWindow::enableButtons() {
    const bool chosen = m_waiting && !m_table->selectedItems().isEmpty();
    m_accept->setEnabled(chosen);
    m_refuse->setEnabled(chosen);
}

// Checks the row again before use, asks the operator, and passes the decision on only after a Yes;
// any other answer leaves everything as it was.
void DevicesWaitingWindow::decideChosen(DeviceDecision::Kind kind) {
    const int row = m_table->currentRow();
    if (!m_waiting || row < 0 || row >= int(m_waiting->size()) || m_table->selectedItems().isEmpty()) return;
    // A copy, so that the decision names the same device as the question even if m_waiting is
    // replaced while the question is open.
    const WaitingDevice w = (*m_waiting)[std::size_t(row)];
    const QString vehicle = NameFromCp1250(w.vehicle);
    const QString device = QString::fromStdString(w.device);
    const QString question =
        kind == DeviceDecision::Kind::Accept
            ? QStringLiteral(
                  "Zatwierdzić urządzenie %1 dla pojazdu %2?\r\nZatwierdź tylko urządzenie wymienione w "
                  "tym pojeździe: od jego następnego raportu pozycje będą zapisywane, a dane odczytywane.")
                  .arg(device, vehicle)
            : QStringLiteral(
                  "Odrzucić urządzenie %1 pojazdu %2?\r\nJego raporty nie będą zapisywane i nie wrócą na "
                  "tę listę.")
                  .arg(device, vehicle);
    if (m_op.askYesNo(question) != ServerOperator::Answer::Yes) return;
    // Switched off before the callback runs, so that a second click does not send the decision
    // twice. The order matters: a callback that answered at once through decisionDone would
    // otherwise have its re-enabled buttons switched off again.
    m_accept->setEnabled(false);
    m_refuse->setEnabled(false);
    m_decide({kind, w.vehicle, w.device});
}

// Status 0 counts as success and appears only in the status label; any other status is also shown
// as an error. The buttons then follow the selection again, so a failed decision can be repeated.
void DevicesWaitingWindow::decisionDone(const CommandAnswer& answer) {
    const QString text = QString::fromStdString(answer.text);
    m_status->setText(text);
    if (answer.status != 0) m_op.showError(text);
    enableButtons();
}
