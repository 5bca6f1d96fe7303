#include "ufrmHistoria.h"

#include "Cp1250.h"
#include "CsvWriter.h"
#include "FileIo.h"
#include "ui_ufrmHistoria.h"

#include <QDir>
#include <QHeaderView>

#include <algorithm>
#include <set>

namespace {

QDate qdateOf(const DateTime& t) {
    return QDate(t.year(), t.month(), t.day());
}

} // namespace

TfrmHistoria::TfrmHistoria(std::string autoName, std::string historyFile, const Clock& clock,
                           OperatorInterface& op, QWidget* parent)
    : QWidget(parent, Qt::Window), ui(std::make_unique<Ui::TfrmHistoria>()), m_autoName(std::move(autoName)),
      m_historyFile(std::move(historyFile)), m_clock(clock), m_op(op), m_model(this) {
    ui->setupUi(this);
    const QString name = FromCp1250(m_autoName);
    setWindowTitle(QStringLiteral("Historia odczytów - %1").arg(name));
    ui->lblAuto->setText(QStringLiteral("Historia odczytów auta %1").arg(name));
    ui->cbOkres->addItems({QStringLiteral("Ostatnie 7 dni"), QStringLiteral("Ostatnie 30 dni"),
                           QStringLiteral("Ostatnie 90 dni"), QStringLiteral("Cała historia"),
                           QStringLiteral("Wybrany okres")});
    ui->cbOkres->setCurrentIndex(Last30Days);

    QTableView* grid = ui->grdHistoria;
    grid->setModel(&m_model);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->verticalHeader()->hide();
    grid->verticalHeader()->setDefaultSectionSize(20);
    // Fixed widths: measuring a year of rows would cost more than reading them.
    const int widths[] = {135, 55, 40, 45, 0, 50, 90};
    for (int c = 0; c < HistoriaModel::ColumnCount; ++c)
        if (widths[c] > 0) grid->horizontalHeader()->resizeSection(c, widths[c]);
    grid->horizontalHeader()->setSectionResizeMode(HistoriaModel::ColZnaczenie, QHeaderView::Stretch);

    connect(ui->cbOkres, &QComboBox::currentIndexChanged, this, &TfrmHistoria::periodChosen);
    connect(ui->cbWynik, &QComboBox::currentIndexChanged, this, &TfrmHistoria::applyFilters);
    connect(ui->dtOd, &QDateEdit::dateChanged, this, &TfrmHistoria::applyFilters);
    connect(ui->dtDo, &QDateEdit::dateChanged, this, &TfrmHistoria::applyFilters);
    connect(ui->btnOdswiez, &QPushButton::clicked, this, &TfrmHistoria::reload);
    connect(ui->btnEksport, &QPushButton::clicked, this, &TfrmHistoria::exportCsv);
    connect(ui->btnZamknij, &QPushButton::clicked, this, &QWidget::close);
    reload();
}

TfrmHistoria::~TfrmHistoria() = default;

void TfrmHistoria::reload() {
    QString problem;
    try {
        m_read = ReadHistoryFile(m_historyFile);
    } catch (const std::exception& e) {
        m_read = {};
        problem = QStringLiteral("Nie można odczytać pliku historii: %1").arg(QString::fromUtf8(e.what()));
    }
    if (problem.isEmpty() && !m_read.damaged.empty()) {
        QStringList notes;
        for (size_t i = 0; i < m_read.damaged.size() && i < 5; ++i)
            notes << QString::fromUtf8(m_read.damaged[i]);
        if (m_read.damaged.size() > 5) notes << QStringLiteral("…");
        problem = QStringLiteral("Pominięte uszkodzone wiersze pliku: %1 (%2).")
                      .arg(m_read.damaged.size())
                      .arg(notes.join(QStringLiteral(", ")));
    }
    ui->lblUszkodzone->setText(problem);
    ui->lblUszkodzone->setVisible(!problem.isEmpty());
    fillOutcomes();
    periodChosen();
}

void TfrmHistoria::fillOutcomes() {
    const QVariant chosen = ui->cbWynik->currentData();
    m_filling = true;
    ui->cbWynik->clear();
    ui->cbWynik->addItem(QStringLiteral("Wszystkie"), AllOutcomes);
    ui->cbWynik->addItem(QStringLiteral("Udane"), Succeeded);
    ui->cbWynik->addItem(QStringLiteral("Nieudane"), Failed);
    std::set<int> codes;
    for (const HistoryEntry& e : m_read.entries)
        codes.insert(e.code);
    for (int code : codes)
        ui->cbWynik->addItem(
            QStringLiteral("%1 %2").arg(code).arg(QString::fromStdString(AttemptMeaning(code))), code);
    const int again = chosen.isValid() ? ui->cbWynik->findData(chosen) : -1;
    ui->cbWynik->setCurrentIndex(std::max(0, again));
    m_filling = false;
}

void TfrmHistoria::periodChosen() {
    const QDate today = qdateOf(m_clock.now());
    const int period = ui->cbOkres->currentIndex();
    m_filling = true;
    ui->dtOd->setEnabled(period == ChosenPeriod);
    ui->dtDo->setEnabled(period == ChosenPeriod);
    if (period != ChosenPeriod) {
        QDate from = today, to = today;
        if (period == Last7Days) from = today.addDays(-6);
        if (period == Last30Days) from = today.addDays(-29);
        if (period == Last90Days) from = today.addDays(-89);
        for (const HistoryEntry& e : m_read.entries) {
            if (period == WholeHistory) from = std::min(from, qdateOf(e.time));
            to = std::max(to, qdateOf(e.time)); // a line "from the future" still shows
        }
        ui->dtOd->setDate(from);
        ui->dtDo->setDate(to);
    }
    m_filling = false;
    applyFilters();
}

bool TfrmHistoria::passes(const HistoryEntry& e) const {
    const QDate day = qdateOf(e.time);
    // The whole history is every line: a date box reaches back only to the year 100, a line may not.
    if (ui->cbOkres->currentIndex() != WholeHistory && (day < ui->dtOd->date() || day > ui->dtDo->date()))
        return false;
    const int outcome = ui->cbWynik->currentData().toInt();
    if (outcome == AllOutcomes) return true;
    if (outcome == Succeeded) return e.succeeded();
    if (outcome == Failed) return e.failed();
    return e.code == outcome;
}

void TfrmHistoria::applyFilters() {
    if (m_filling) return;
    std::vector<HistoryEntry> shown;
    int good = 0, failed = 0;
    for (const HistoryEntry& e : m_read.entries) {
        if (!passes(e)) continue;
        good += e.succeeded();
        failed += e.failed();
        shown.push_back(e);
    }
    const size_t count = shown.size();
    m_model.setEntries(std::move(shown));

    const HistoryEntry* last = nullptr;
    for (const HistoryEntry& e : m_read.entries)
        if (e.succeeded() && (!last || e.time >= last->time)) last = &e;
    QString text;
    if (m_read.entries.empty()) {
        text = QStringLiteral("Historia jest pusta: nie zapisano jeszcze żadnej próby odczytu.");
    } else {
        text = QStringLiteral("Prób pokazanych: %1 z %2 (udanych: %3, nieudanych: %4). ")
                   .arg(count)
                   .arg(m_read.entries.size())
                   .arg(good)
                   .arg(failed);
        text += last ? QStringLiteral("Ostatni dobry odczyt: %1 (%2).")
                           .arg(HistoriaModel::cellText(*last, HistoriaModel::ColCzas),
                                last->source == 'G' ? QStringLiteral("GPRS") : QStringLiteral("modem"))
                     : QStringLiteral("W historii nie ma dobrego odczytu.");
    }
    ui->lblPodsumowanie->setText(text);
}

void TfrmHistoria::exportCsv() {
    const QString suggested =
        QDir(QDir::homePath()).filePath(QStringLiteral("historia_%1.csv").arg(FromCp1250(m_autoName)));
    const QString path = m_op.askSaveFileName(QStringLiteral("Eksport historii odczytów"), suggested,
                                              {QStringLiteral("Plik CSV (*.csv)")});
    if (path.isEmpty()) return;
    csv::Writer csv;
    csv.row({"Czas", "Port", "Nr uruchomienia", "Kod", "Znaczenie", "Źródło", "Czas trwania [s]"});
    // Numbers stay numbers for the spreadsheet: what the window shows as "-" is left empty.
    const auto orEmpty = [](const std::optional<int>& n) { return n ? std::to_string(*n) : std::string(); };
    for (const HistoryEntry& e : m_model.entries())
        csv.row({HistoriaModel::cellText(e, HistoriaModel::ColCzas).toStdString(), Utf8FromCp1250(e.port),
                 orEmpty(e.counter), std::to_string(e.code), Utf8FromCp1250(e.meaning),
                 HistoriaModel::cellText(e, HistoriaModel::ColZrodlo).toStdString(),
                 e.foundAtStartUp ? Utf8FromCp1250(FoundAtStartUpNote) : orEmpty(e.durationSeconds)});
    try {
        WriteExportFile(path.toStdString(), csv.text());
    } catch (const std::exception& e) {
        m_op.showError(QStringLiteral("Nie zapisano pliku %1: %2").arg(path, QString::fromUtf8(e.what())));
    }
}
