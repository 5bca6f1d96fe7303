#include "CatalogWindow.h"

#include <QLabel>
#include <QPushButton>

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

void CatalogWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    reload();
}

bool CatalogWindow::change(const std::function<void(HistoryCatalog&)>& work, const QString& done) {
    try {
        auto store = m_openStore();
        work(store->catalog());
    } catch (const std::exception& e) {
        tell(QString::fromStdString(e.what()), true);
        return false;
    }
    reload();
    tell(done);
    return true;
}

void CatalogWindow::tell(const QString& text, bool failed) {
    m_status->setStyleSheet(failed ? QStringLiteral("color: #b00020;") : QString());
    m_status->setText(text);
}

QPushButton* CatalogWindow::button(const QString& text, const char* name) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}
