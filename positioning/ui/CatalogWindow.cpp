/*
 * Gives the catalogue windows their common work: reloading when shown, changing the store, and
 * moving CSV files in and out. Changes go through change(), which opens a store for that one piece
 * of work, reloads the list and reports. An import first asks for and reads the file here, then
 * parses it in the header's template and saves through change(). Exceptions from the store's work
 * and from file access end as text in the status line.
 */
#include "CatalogWindow.h"

#include "FileIo.h"
#include "ReportFiles.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>

// The default questions are dialogs over this window; setAsk replaces them.
CatalogWindow::CatalogWindow(CatalogAsk::OpenStore openStore, QWidget* parent)
    : QDialog(parent), m_openStore(std::move(openStore)), m_ask(CatalogAsk::Dialogs(this)) {
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("lbStan"));
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
}

QString CatalogWindow::status() const {
    return m_status->text();
}

// Reloads on every show, so a window that was hidden and reopened lists what the store holds now.
void CatalogWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    reload();
}

bool CatalogWindow::change(const std::function<void(HistoryCatalog&)>& work, const QString& done) {
    try {
        // The store is released at the end of the try block, before reload() runs.
        auto store = m_openStore();
        work(store->catalog());
    } catch (const std::exception& e) {
        tell(QString::fromStdString(e.what()), true);
        return false;
    }
    // The message follows the reload, so it is what remains in the status line even if reload()
    // writes there.
    reload();
    tell(done);
    return true;
}

// An empty style sheet takes away the red of an earlier failure.
void CatalogWindow::tell(const QString& text, bool failed) {
    m_status->setStyleSheet(failed ? QStringLiteral("color: #b00020;") : QString());
    m_status->setText(text);
}

QPushButton* CatalogWindow::button(const QString& text, const char* name) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

QTableView* CatalogWindow::listTable(QAbstractItemModel* model, const char* name) {
    auto* table = new QTableView(this);
    table->setObjectName(QString::fromLatin1(name));
    // The view does not take ownership of the model; the caller must keep it alive.
    table->setModel(model);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->verticalHeader()->hide();
    // Row height follows the font: a height of 16 pixels gives rows of 22.
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    return table;
}

// Gives nothing both on cancel, which leaves the status as it was, and on a failed read, which is
// reported there.
std::optional<std::string> CatalogWindow::askAndRead(const QString& proposed) {
    const QString file = m_ask.csvFile(proposed, false);
    if (file.isEmpty()) return std::nullopt;
    // importedText() names this file, so it must run after this call.
    m_lastFile = file;
    try {
        return ReadWholeFile(file.toStdString());
    } catch (const std::exception& e) {
        tell(QStringLiteral("Nie wczytano pliku: ") + QString::fromStdString(e.what()), true);
        return std::nullopt;
    }
}

// The count and file come first; skipped lines are added after them, parted by semicolons, when
// there are problems. Twelve items with no problems give just "Wczytano …: 12 z …".
QString CatalogWindow::importedText(const QString& what, std::size_t count,
                                    const std::vector<std::string>& problems) const {
    QString done = QStringLiteral("Wczytano %1: %2 z %3.").arg(what).arg(count).arg(m_lastFile);
    if (problems.empty()) return done;
    QStringList why;
    for (const auto& p : problems)
        why << QString::fromStdString(p);
    return done + QStringLiteral(" Pominięte wiersze: ") + why.join(QStringLiteral("; "));
}

// The text is made by the caller before the operator is asked, so cancelling merely discards it.
// The success message is inside the try block and appears only if the write did not throw.
void CatalogWindow::exportCsv(const QString& proposed, const std::string& text, const QString& what,
                              std::size_t count) {
    const QString file = m_ask.csvFile(proposed, true);
    if (file.isEmpty()) return;
    try {
        WriteExportFile(file.toStdString(), text);
        tell(QStringLiteral("Zapisano %1: %2 do %3.").arg(what).arg(count).arg(file));
    } catch (const std::exception& e) {
        tell(QStringLiteral("Nie zapisano pliku: ") + QString::fromStdString(e.what()), true);
    }
}
