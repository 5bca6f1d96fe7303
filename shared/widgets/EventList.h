#pragma once

#include <QAbstractTableModel>
#include <QDateTime>
#include <QSortFilterProxyModel>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QTableView;

// One event as the list shows it; each program fills it from its own events.
struct EventListRow {
    qint64 id = 0;
    QString kind; // its name: "cisza", "zalegly", ...
    QString vehicle;
    QDateTime start; // local time
    QDateTime end;   // invalid: none
    QString what;    // what happened, with its figures
    QString place;
    QDateTime acknowledged; // invalid: waits for an acknowledgement
    QString acknowledgedNote;
};

// The events newest first; the unacknowledged ones in bold.
class EventListModel final : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { Start, Vehicle, Kind, What, Place, End, Acknowledged, ColumnCount };
    // titles: the kinds' names and how the list names them.
    explicit EventListModel(std::vector<std::pair<QString, QString>> kinds, QObject* parent = nullptr);

    // The list as it stands, replacing what was there.
    void setRows(std::vector<EventListRow> rows);
    // New events and changed ones (by id); the newest limit rows are kept.
    void merge(const std::vector<EventListRow>& rows);
    void setAcknowledged(const std::vector<qint64>& ids, const QDateTime& at, const QString& note);
    const EventListRow* rowAt(int row) const;
    int unacknowledged() const { return m_waiting; }
    QString kindTitle(const QString& kind) const;
    const std::vector<std::pair<QString, QString>>& kinds() const { return m_kinds; }
    QStringList vehicles() const;
    void setLimit(std::size_t limit) { m_limit = limit; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  signals:
    void unacknowledgedChanged(int count);

  private:
    void sortAndCount();

    std::vector<std::pair<QString, QString>> m_kinds;
    std::vector<EventListRow> m_rows;
    int m_waiting = 0;
    std::size_t m_limit = 20000;
};

// The events list of a window: filters by kind and vehicle, the count of events waiting for an
// acknowledgement, "Potwierdź" with the operator's note, a double-click that opens the event.
class EventList final : public QWidget {
    Q_OBJECT
  public:
    EventList(std::vector<std::pair<QString, QString>> kinds, QWidget* parent = nullptr);

    EventListModel* model() const { return m_model; }
    QTableView* table() const { return m_table; }
    QComboBox* kindFilter() const { return m_kind; }
    QComboBox* vehicleFilter() const { return m_vehicle; }
    QPushButton* acknowledgeButton() const { return m_acknowledge; }
    QLabel* countLabel() const { return m_count; }
    QLabel* statusLabel() const { return m_status; }
    // The rows shown (after the filters), top to bottom.
    std::vector<const EventListRow*> shownRows() const;
    // The note for the events chosen (each told in a line, as the operator is asked about it); nothing
    // when the operator cancels. A dialog by default.
    void setAskNote(std::function<std::optional<QString>(const QStringList& chosen)> ask) {
        m_askNote = std::move(ask);
    }
    // A line under the list: what went wrong, or what was done.
    void tell(const QString& text, bool failed);
    // Chooses the rows of these events, as a click would.
    void choose(const std::vector<qint64>& ids);

  signals:
    void acknowledgeRequested(std::vector<qint64> ids, QString note);
    void opened(qint64 id);

  private:
    void acknowledgeChosen();
    void refreshFilters();
    void updateButton();

    EventListModel* m_model;
    class EventFilter* m_filter;
    QTableView* m_table;
    QComboBox* m_kind;
    QComboBox* m_vehicle;
    QPushButton* m_acknowledge;
    QLabel* m_count;
    QLabel* m_status;
    std::function<std::optional<QString>(const QStringList&)> m_askNote;
    std::vector<qint64> m_kept; // the rows chosen across a reset of the model
};
