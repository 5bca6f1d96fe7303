#pragma once

#include "CatalogDialogs.h"

#include <QDialog>

class QLabel;
class QPushButton;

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

    CatalogAsk::OpenStore m_openStore;
    CatalogAsk m_ask;
    QLabel* m_status;
};
