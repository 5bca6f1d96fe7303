#pragma once

#include "CatalogDialogs.h"

#ifndef Q_MOC_RUN
#include "CatalogCsv.h"
#endif

#include <QDialog>
#include <QStringList>

class QAbstractItemModel;
class QLabel;
class QPushButton;
class QTableView;

// What the places, drivers and vehicles windows share: the store they open for each change, the
// operator's answers, and a line under the list that says what was done or what failed.
class CatalogWindow : public QDialog {
    Q_OBJECT
  public:
    CatalogWindow(CatalogAsk::OpenStore openStore, QWidget* parent);
    void setAsk(CatalogAsk ask) { m_ask = std::move(ask); }
    QString status() const;

  public slots:
    // Reads the list again from the store.
    virtual void reload() = 0;

  protected:
    void showEvent(QShowEvent* event) override;
    // Runs a change against the store; a failure is said under the list. Whether it went through.
    bool change(const std::function<void(HistoryCatalog&)>& work, const QString& done);
    void tell(const QString& text, bool failed = false);
    QPushButton* button(const QString& text, const char* name);
    // The window's list: whole rows chosen, one line high.
    QTableView* listTable(QAbstractItemModel* model, const char* name);

    // Asks for a CSV file, reads it with read and keeps what it could with save; says what came in
    // ("Wczytano <what>: N") and which lines were skipped.
    template <typename T>
    void importCsv(const QString& proposed, CsvImport<T> (*read)(std::string_view), const QString& what,
                   const std::function<void(HistoryCatalog&, const std::vector<T>&)>& save) {
        const auto text = askAndRead(proposed);
        if (!text) return;
        const CsvImport<T> got = read(*text);
        const QString done = importedText(what, got.items.size(), got.problems);
        if (got.items.empty()) return tell(done, true);
        change([&](HistoryCatalog& c) { save(c, got.items); }, done);
    }
    // Asks where to and writes the text; says "Zapisano <what>: N do FILE".
    void exportCsv(const QString& proposed, const std::string& text, const QString& what, std::size_t count);

    CatalogAsk::OpenStore m_openStore;
    CatalogAsk m_ask;
    QLabel* m_status;

  private:
    std::optional<std::string> askAndRead(const QString& proposed);
    QString importedText(const QString& what, std::size_t count,
                         const std::vector<std::string>& problems) const;
    QString m_lastFile;
};
