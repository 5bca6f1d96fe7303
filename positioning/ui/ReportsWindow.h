#pragma once

#ifndef Q_MOC_RUN // moc cannot read the standard library's concepts
#include "Clock.h"
#include "HistoryStore.h"
#include "RangeChooser.h"
#include "ReportRun.h"
#include "TripRules.h"
#endif

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>
#include <thread>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;
class ReportTableModel;

// "Raporty": a report of one kind (przejazdy, postoje, wizyty, podsumowanie, kierowcy, ewidencja) for
// one, several or all vehicles over a range, listed as a table sorted by any column (a row of a trip,
// stop or visit opens its route on the map), exported as CSV, XLSX or PDF. For the mileage log the
// months are listed with their odometer and whether they are kept; a purpose is typed in its row, a
// month's odometer corrected, a kept month computed again. A report is made off the window's
// thread, from a store of its own.
class ReportsWindow final : public QDialog {
    Q_OBJECT
  public:
    using OpenStore = std::function<std::unique_ptr<HistoryStore>()>;
    using OpenRoute = std::function<void(const QString& vehicle, const DateTime& from, const DateTime& to)>;
    // How the window asks; dialogs by default, answered in advance by tests.
    struct Ask {
        // Where to save; empty cancels.
        std::function<QString(const QString& proposed, const QString& filter)> file;
        std::function<bool(const QString& question)> yes;
        // A text typed; nothing when cancelled.
        std::function<std::optional<QString>(const QString& question, const QString& current)> text;
        static Ask Dialogs(QWidget* parent);
    };

    ReportsWindow(OpenStore openStore, const Clock& clock, QWidget* parent = nullptr);
    ~ReportsWindow() override;
    void setAsk(Ask ask) { m_ask = std::move(ask); }
    void setOpenRoute(OpenRoute open) { m_openRoute = std::move(open); }
    void setTripRules(const TripRules& rules) { m_rules = rules; }

    // The vehicle alone ticked.
    void openFor(const QString& vehicle);
    void setKind(ReportKind kind);
    ReportKind kind() const;
    void setRange(const DateTime& from, const DateTime& to);
    void setQuickRange(RouteRange::Kind kind);
    // Ticks these vehicles and no other; "wszystkie" ticks every one.
    void chooseVehicles(const QStringList& vehicles);
    QStringList chosenVehicles() const;
    // A report is being made.
    bool busy() const { return m_busy; }
    const ReportTableModel& model() const { return *m_model; }
    QTableView* table() const { return m_table; }
    const std::optional<ReportResult>& result() const { return m_result; }
    QString status() const;

  public slots:
    void run();
    void exportCsv() { exportAs(QStringLiteral("csv")); }
    void exportXlsx() { exportAs(QStringLiteral("xlsx")); }
    void exportPdf() { exportAs(QStringLiteral("pdf")); }
    // The mileage log's month chosen in its list.
    void correctOdometer();
    void recompute();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void loadVehicles();
    void tell(const QString& text, bool failed = false);
    void finished(std::optional<ReportResult> result, QString failure);
    void showMonths();
    void exportAs(const QString& format);
    void openRow(const QModelIndex& index);
    bool savePurpose(int row, const QString& purpose);
    const MileageMonth* chosenMonth() const;
    ReportContext context(HistoryStore& store) const;

    OpenStore m_openStore;
    const Clock& m_clock;
    Ask m_ask;
    OpenRoute m_openRoute;
    TripRules m_rules;
    QComboBox* m_kind;
    RangeChooser* m_times;
    QPushButton* m_show;
    QCheckBox* m_all;
    QListWidget* m_vehicles;
    QListWidget* m_months;
    QWidget* m_monthsBox;
    QTableView* m_table;
    ReportTableModel* m_model;
    QSortFilterProxyModel* m_sorted;
    QLabel* m_status;
    QPushButton* m_csv;
    QPushButton* m_xlsx;
    QPushButton* m_pdf;
    std::optional<ReportResult> m_result;
    std::thread m_worker;
    bool m_busy = false;
    // Said with the next report shown.
    QString m_note;
    bool m_ticking = false;
};
