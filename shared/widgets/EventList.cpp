/*
 * Shows events in a table, newest first, narrowed by kind and vehicle, and lets the operator
 * acknowledge those still waiting. Rows enter the model through setRows or merge, which sort, trim
 * and recount them inside a model reset; the filter proxy then passes on the rows that match the
 * two combo boxes, and the table draws those. View and selection indexes belong to the proxy, so
 * each is mapped back to the source before rowAt reads the row. Around a reset the widget saves
 * the chosen ids and selects them again afterwards. Acknowledging only emits a request with ids
 * and note; rows change when setAcknowledged is called on the model.
 */
#include "EventList.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <unordered_map>

namespace {
namespace event_list {
// An invalid time gives a null string, so an event without an end has a blank cell.
QString timeText(const QDateTime& t) {
    return t.isValid() ? t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
}
} // namespace event_list
} // namespace

using namespace event_list;

// By kind and vehicle; empty: any.
class EventFilter final : public QSortFilterProxyModel {
  public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    // Takes the item data of the two combo boxes, not their texts. Their first items carry an
    // empty string, which lets every value through.
    void set(const QString& kind, const QString& vehicle) {
        m_kindName = kind;
        m_vehicleName = vehicle;
        // Runs filterAcceptsRow again over the source rows; without it the table would keep the
        // old choice.
        invalidateFilter();
    }

  protected:
    // Both conditions must hold. The proxy is never sorted here, so accepted rows keep the model's
    // newest-first order.
    bool filterAcceptsRow(int row, const QModelIndex&) const override {
        // The cast relies on the source being an EventListModel, which the EventList constructor
        // sets.
        const auto* r = static_cast<const EventListModel*>(sourceModel())->rowAt(row);
        return r && (m_kindName.isEmpty() || r->kind == m_kindName) &&
               (m_vehicleName.isEmpty() || r->vehicle == m_vehicleName);
    }

  private:
    QString m_kindName, m_vehicleName;
};

EventListModel::EventListModel(std::vector<std::pair<QString, QString>> kinds, QObject* parent)
    : QAbstractTableModel(parent), m_kinds(std::move(kinds)) {}

// Walks the pairs in order, so the first match wins. A kind that is not listed is shown by its own
// name rather than left blank.
QString EventListModel::kindTitle(const QString& kind) const {
    for (const auto& [name, title] : m_kinds)
        if (name == kind) return title;
    return kind;
}

// Shared last step of setRows, merge and setAcknowledged. The order matters: sorting first puts
// the oldest rows at the end, where the limit cuts them, and counting last leaves the cut rows out
// of the number waiting.
void EventListModel::sortAndCount() {
    // Equal starts fall back to the higher id, so the order does not depend on how rows arrived:
    // id 4 at 10:00, id 2 at 10:05 and id 7 at 10:00 become 2, 7, 4.
    std::stable_sort(m_rows.begin(), m_rows.end(), [](const EventListRow& a, const EventListRow& b) {
        return a.start != b.start ? a.start > b.start : a.id > b.id;
    });
    // With the default limit of 20000, a list of 20003 rows loses its three oldest. A limit
    // changed by setLimit takes effect the next time this runs.
    if (m_rows.size() > m_limit) m_rows.resize(m_limit);
    const int waiting = int(std::count_if(m_rows.begin(), m_rows.end(),
                                          [](const EventListRow& r) { return !r.acknowledged.isValid(); }));
    // exchange stores the new count and returns the old one, so the signal goes out just when the
    // number differs. In setRows and merge that is before endResetModel, so a slot on it should
    // not read rows through the view.
    if (std::exchange(m_waiting, waiting) != waiting) emit unacknowledgedChanged(waiting);
}

// Unlike merge, takes the rows as given: an acknowledgement known only to the old rows is gone.
void EventListModel::setRows(std::vector<EventListRow> rows) {
    beginResetModel();
    m_rows = std::move(rows);
    sortAndCount();
    endResetModel();
}

void EventListModel::merge(const std::vector<EventListRow>& rows) {
    // Leaves before the reset, so an empty batch does not disturb the view or its selection.
    if (rows.empty()) return;
    beginResetModel();
    // Maps an id to its position in m_rows. Positions stay right when push_back moves the vector's
    // storage, where pointers would not; nothing is sorted until the loop is done.
    std::unordered_map<qint64, std::size_t> at;
    at.reserve(m_rows.size());
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        at[m_rows[i].id] = i;
    for (const EventListRow& r : rows) {
        const auto it = at.find(r.id);
        if (it == at.end()) {
            // Entered before the push, when size() is the position the new row will get. An id
            // that comes twice in one batch then updates that row instead of adding a second.
            at[r.id] = m_rows.size();
            m_rows.push_back(r);
            continue;
        }
        // A change of the event keeps what the operator did with it.
        EventListRow& old = m_rows[it->second];
        // Copied out first, as the assignment below overwrites the whole row.
        const QDateTime acknowledged = old.acknowledged;
        const QString note = old.acknowledgedNote;
        old = r;
        // An acknowledgement that comes with the new row wins, note included. Otherwise the old
        // pair is put back: a row acknowledged at 10:10 with a note, then merged again with an end
        // time but no acknowledgement, keeps both.
        if (!old.acknowledged.isValid()) {
            old.acknowledged = acknowledged;
            old.acknowledgedNote = note;
        }
    }
    sortAndCount();
    endResetModel();
}

// Changes rows in place and without a reset, so the selection and scroll position stay. Ids not in
// the list are ignored, and a row already acknowledged keeps its first time and note.
void EventListModel::setAcknowledged(const std::vector<qint64>& ids, const QDateTime& at,
                                     const QString& note) {
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (std::find(ids.begin(), ids.end(), m_rows[i].id) != ids.end() &&
            !m_rows[i].acknowledged.isValid()) {
            m_rows[i].acknowledged = at;
            m_rows[i].acknowledgedNote = note;
            // Covers every column, because the bold font and the tooltip change along with the
            // last cell.
            emit dataChanged(index(int(i), 0), index(int(i), ColumnCount - 1));
        }
    // Start and id were not touched, so the order stands; the call is needed for the new count and
    // its signal.
    sortAndCount();
}

// Returns null for a row out of range, including the -1 of an invalid index, which is why callers
// can pass a mapped row straight in. The pointer goes into m_rows and must not be kept past the
// next change of the rows.
const EventListRow* EventListModel::rowAt(int row) const {
    return row >= 0 && row < int(m_rows.size()) ? &m_rows[std::size_t(row)] : nullptr;
}

QStringList EventListModel::vehicles() const {
    QStringList names;
    // A peer refused before it named a vehicle has none to filter by.
    for (const EventListRow& r : m_rows)
        if (!r.vehicle.isEmpty()) names << r.vehicle;
    // Unique and sorted names let refreshFilters compare this list with the combo box's directly.
    names.removeDuplicates();
    names.sort();
    return names;
}

// A flat table: a valid parent is a cell, and cells have no children.
int EventListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

int EventListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant EventListModel::data(const QModelIndex& index, int role) const {
    const EventListRow* r = rowAt(index.row());
    if (!r) return {};
    // An acknowledged row falls through to the empty value below and is drawn in the view's own
    // font.
    if (role == Qt::FontRole && !r->acknowledged.isValid()) {
        QFont bold;
        bold.setBold(true);
        return bold;
    }
    // The same text in each column, so the description can be read whole from anywhere in the row.
    if (role == Qt::ToolTipRole) {
        QString tip = kindTitle(r->kind) + QStringLiteral(": ") + r->what;
        // The two-argument arg() fills both places in one pass, so a "%1" typed in the operator's
        // note is left as it is.
        if (r->acknowledged.isValid())
            tip += QStringLiteral("\nPotwierdzono %1%2")
                       .arg(timeText(r->acknowledged), r->acknowledgedNote.isEmpty()
                                                           ? QString()
                                                           : QStringLiteral(": ") + r->acknowledgedNote);
        else
            tip += QStringLiteral("\nNiepotwierdzone");
        return tip;
    }
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
    case Start:
        return timeText(r->start);
    case Vehicle:
        return r->vehicle;
    case Kind:
        return kindTitle(r->kind);
    case What:
        return r->what;
    case Place:
        return r->place;
    case End:
        return timeText(r->end);
    case Acknowledged:
        if (!r->acknowledged.isValid()) return QString();
        return r->acknowledgedNote.isEmpty()
                   ? timeText(r->acknowledged)
                   : timeText(r->acknowledged) + QStringLiteral(": ") + r->acknowledgedNote;
    }
    return {};
}

QVariant EventListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // The titles stand in the order of the Column enum; a column added or moved there needs the
    // same change here, or the headers name the wrong data.
    static const char* const titles[] = {"Początek", "Pojazd", "Rodzaj",       "Opis",
                                         "Miejsce",  "Koniec", "Potwierdzenie"};
    return section >= 0 && section < ColumnCount ? QString::fromUtf8(titles[section]) : QVariant();
}

EventList::EventList(std::vector<std::pair<QString, QString>> kinds, QWidget* parent)
    : QWidget(parent), m_model(new EventListModel(std::move(kinds), this)), m_filter(new EventFilter(this)) {
    setObjectName(QStringLiteral("EventList"));
    // Attached before the connections to the model below. Qt calls slots in the order they were
    // connected, so on a reset the proxy and the table are done before this widget's own handler
    // selects rows.
    m_filter->setSourceModel(m_model);
    m_kind = new QComboBox(this);
    m_kind->setObjectName(QStringLiteral("cbRodzaj"));
    m_kind->addItem(QStringLiteral("Wszystkie rodzaje"), QString());
    // Read back from the model, since the kinds argument has been moved into it.
    for (const auto& [name, title] : m_model->kinds())
        m_kind->addItem(title, name);
    m_vehicle = new QComboBox(this);
    m_vehicle->setObjectName(QStringLiteral("cbPojazd"));
    m_vehicle->addItem(QStringLiteral("Wszystkie pojazdy"), QString());
    // With the policy below, the box keeps a width for about 12 characters instead of growing with
    // the names that refreshFilters puts in.
    m_vehicle->setMinimumContentsLength(12);
    m_vehicle->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("lbNiepotwierdzone"));
    m_acknowledge = new QPushButton(QStringLiteral("Potwierdź"), this);
    m_acknowledge->setObjectName(QStringLiteral("btnPotwierdz"));
    m_acknowledge->setToolTip(QStringLiteral("Potwierdza wybrane zdarzenia z uwagą operatora"));
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("grdZdarzenia"));
    m_table->setModel(m_filter);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 6);
    m_table->horizontalHeader()->setStretchLastSection(true);
    // Wide enough for the bold rows of events that wait; measured once, never over the rows.
    QFont bold = m_table->font();
    bold.setBold(true);
    const QFontMetrics boldMetrics(bold);
    // Sample texts stand in for the real cells, with 16 pixels to spare, so the cost does not grow
    // with the number of rows.
    const auto width = [&](const QString& text) { return boldMetrics.horizontalAdvance(text) + 16; };
    // Starts from the header's own width, so short titles cannot make the column narrower than its
    // heading.
    int kindWidth = width(QStringLiteral("Rodzaj"));
    for (const auto& [name, title] : m_model->kinds())
        kindWidth = std::max(kindWidth, width(title));
    m_table->setColumnWidth(EventListModel::Start, width(QStringLiteral("0000-00-00 00:00:00")));
    m_table->setColumnWidth(EventListModel::Vehicle, width(QStringLiteral("WX12345AB")));
    m_table->setColumnWidth(EventListModel::Kind, kindWidth);
    m_table->setColumnWidth(EventListModel::What,
                            width(QStringLiteral("102,8 km/h przy ograniczeniu 90 km/h, przez 0:00:14")));
    m_table->setColumnWidth(EventListModel::Place, width(QStringLiteral("52,25555 N 20,97555 E")));
    m_table->setColumnWidth(EventListModel::End, m_table->columnWidth(EventListModel::Start));
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("lbStanZdarzen"));
    m_status->setWordWrap(true);
    m_status->hide();

    auto* filters = new QHBoxLayout;
    auto* kindLabel = new QLabel(QStringLiteral("Rodzaj:"), this);
    kindLabel->setBuddy(m_kind);
    auto* vehicleLabel = new QLabel(QStringLiteral("Pojazd:"), this);
    vehicleLabel->setBuddy(m_vehicle);
    filters->addWidget(kindLabel);
    filters->addWidget(m_kind);
    filters->addWidget(vehicleLabel);
    filters->addWidget(m_vehicle);
    filters->addStretch(1);
    filters->addWidget(m_count);
    filters->addWidget(m_acknowledge);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(filters);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_status);

    m_askNote = [this](const QStringList& chosen) -> std::optional<QString> {
        // The list moves as events come: the question names what is acknowledged.
        QStringList shown = chosen.mid(0, 5);
        if (chosen.size() > 5) shown << QStringLiteral("… i %1 więcej").arg(chosen.size() - 5);
        bool ok = false;
        const QString note = QInputDialog::getText(
            this, QStringLiteral("Potwierdź"),
            (chosen.size() == 1 ? QStringLiteral("Potwierdzasz zdarzenie:\n")
                                : QStringLiteral("Potwierdzasz zdarzenia (%1):\n").arg(chosen.size())) +
                shown.join(QLatin1Char('\n')) + QStringLiteral("\n\nUwaga:"),
            QLineEdit::Normal, QString(), &ok);
        // Cancelling gives nullopt, while OK with an empty field gives an empty note, which still
        // acknowledges.
        if (!ok) return std::nullopt;
        return note;
    };
    // The signals are connected after the boxes got their first items, so filling them does not
    // run this. The button is checked again because a new filter can take chosen rows out of the
    // table.
    const auto filter = [this] {
        m_filter->set(m_kind->currentData().toString(), m_vehicle->currentData().toString());
        updateButton();
    };
    connect(m_kind, &QComboBox::currentIndexChanged, this, filter);
    connect(m_vehicle, &QComboBox::currentIndexChanged, this, filter);
    connect(m_acknowledge, &QPushButton::clicked, this, &EventList::acknowledgeChosen);
    connect(m_table, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        if (const EventListRow* r = m_model->rowAt(m_filter->mapToSource(index).row())) emit opened(r->id);
    });
    // New events come while the operator chooses which to acknowledge: the choice stays.
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        // Ids are saved, not indexes: a reset makes indexes invalid and new events shift the rows.
        // The table still has its selection at this point.
        m_kept.clear();
        for (const QModelIndex& index : m_table->selectionModel()->selectedRows())
            if (const EventListRow* r = m_model->rowAt(m_filter->mapToSource(index).row()))
                m_kept.push_back(r->id);
    });
    // The filter is brought up to date first, so choose looks through the rows that will really be
    // shown. A kept row that is now filtered out is not selected again.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        refreshFilters();
        if (!m_kept.empty()) choose(std::exchange(m_kept, {}));
    });
    connect(m_model, &EventListModel::unacknowledgedChanged, this, [this](int n) {
        m_count->setText(QStringLiteral("Niepotwierdzone: %1").arg(n));
        QFont f = m_count->font();
        f.setBold(n > 0);
        m_count->setFont(f);
    });
    // Connected after setModel, because the table gets a new selection model with each model it is
    // given.
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &EventList::updateButton);
    // Set by hand: the count starts at 0 and the signal reports only changes.
    m_count->setText(QStringLiteral("Niepotwierdzone: 0"));
    updateButton();
}

// Rebuilds the vehicle box only when the names differ.
void EventList::refreshFilters() {
    const QString chosen = m_vehicle->currentData().toString();
    const QStringList names = m_model->vehicles();
    QStringList have;
    // Starts at 1 to skip the "all vehicles" item, which is not among the model's names.
    for (int i = 1; i < m_vehicle->count(); ++i)
        have << m_vehicle->itemData(i).toString();
    if (have != names) {
        // Clearing and refilling would otherwise fire the filter for each passing index; as the
        // signals are blocked, the filter is set explicitly below.
        const QSignalBlocker quiet(m_vehicle);
        m_vehicle->clear();
        m_vehicle->addItem(QStringLiteral("Wszystkie pojazdy"), QString());
        for (const QString& n : names)
            m_vehicle->addItem(n, n);
        // A vehicle chosen stays chosen while it has events; one that has none left is no filter.
        m_vehicle->setCurrentIndex(std::max(0, m_vehicle->findData(chosen)));
        m_filter->set(m_kind->currentData().toString(), m_vehicle->currentData().toString());
    }
    updateButton();
}

// The pointers belong to the model and are good only until its rows next change.
std::vector<const EventListRow*> EventList::shownRows() const {
    std::vector<const EventListRow*> rows;
    for (int i = 0; i < m_filter->rowCount(); ++i)
        rows.push_back(m_model->rowAt(m_filter->mapToSource(m_filter->index(i, 0)).row()));
    return rows;
}

// Replaces the selection. Only rows that pass the filter can be chosen; other ids are skipped
// silently.
void EventList::choose(const std::vector<qint64>& ids) {
    m_table->clearSelection();
    for (int i = 0; i < m_filter->rowCount(); ++i) {
        const QModelIndex index = m_filter->index(i, 0);
        const EventListRow* r = m_model->rowAt(m_filter->mapToSource(index).row());
        if (r && std::find(ids.begin(), ids.end(), r->id) != ids.end())
            m_table->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

// One waiting event in the selection is enough; acknowledged ones beside it do not turn the button
// off.
void EventList::updateButton() {
    bool any = false;
    for (const QModelIndex& index : m_table->selectionModel()->selectedRows())
        if (const EventListRow* r = m_model->rowAt(m_filter->mapToSource(index).row());
            r && !r->acknowledged.isValid())
            any = true;
    m_acknowledge->setEnabled(any);
}

// Copies ids and texts out before asking, since events may arrive while the dialog is open and the
// row pointers would no longer hold. Acknowledged rows in the selection are left out.
void EventList::acknowledgeChosen() {
    std::vector<qint64> ids;
    QStringList chosen;
    for (const QModelIndex& index : m_table->selectionModel()->selectedRows())
        if (const EventListRow* r = m_model->rowAt(m_filter->mapToSource(index).row());
            r && !r->acknowledged.isValid()) {
            ids.push_back(r->id);
            chosen << r->start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char(' ') +
                          r->vehicle + QStringLiteral(": ") + m_model->kindTitle(r->kind) +
                          QStringLiteral(" – ") + r->what;
        }
    if (ids.empty()) return;
    const auto note = m_askNote(chosen);
    if (!note) return;
    emit acknowledgeRequested(ids, note->trimmed());
}

// An empty text hides the line, and a text that is no failure drops the red left by an earlier
// one.
void EventList::tell(const QString& text, bool failed) {
    m_status->setStyleSheet(failed ? QStringLiteral("color: #b00020;") : QString());
    m_status->setText(text);
    m_status->setVisible(!text.isEmpty());
}
