/*
 * Asks for a number of days, shows how many vehicles that would remove, and hands the removal to a
 * callback once the operator confirms. The count and the removal both come from functions passed
 * to the constructor, so the dialog holds no table itself. Between the request and removalDone a
 * waiting flag keeps the remove button disabled, whatever refreshes happen meanwhile.
 */
#include "SilentRemovalDialog.h"

#include "ServerOperator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

SilentRemovalDialog::SilentRemovalDialog(ServerOperator& op, Count count, Remove remove, QWidget* parent)
    : QDialog(parent), m_op(op), m_countOf(std::move(count)), m_removeDays(std::move(remove)) {
    setObjectName(QStringLiteral("SilentRemovalDialog"));
    setWindowTitle(QStringLiteral("Usuń pojazdy bez raportu od … dni"));
    auto* prompt = new QLabel(QStringLiteral("Usuń z tabeli pojazdy bez raportu od ponad"), this);
    m_days = new QSpinBox(this);
    m_days->setObjectName(QStringLiteral("edDni"));
    m_days->setRange(1, 36500);
    m_days->setValue(30);
    auto* daysRow = new QHBoxLayout;
    daysRow->addWidget(prompt);
    daysRow->addWidget(m_days);
    daysRow->addWidget(new QLabel(QStringLiteral("dni"), this));
    daysRow->addStretch();
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("lbDoUsuniecia"));
    auto* note =
        new QLabel(QStringLiteral("Ich wiersze znikną z tabeli i z pliku Aktualne.txt, a ich urządzenia z "
                                  "pliku Urzadzenia.txt. Pojazd, który zgłosi się później, pojawi się jako "
                                  "nowy. Pojazd połączony w tej chwili zostaje."),
                   this);
    note->setWordWrap(true);
    m_remove = new QPushButton(QStringLiteral("Usuń"), this);
    m_remove->setObjectName(QStringLiteral("btUsun"));
    auto* cancel = new QPushButton(QStringLiteral("Anuluj"), this);
    cancel->setObjectName(QStringLiteral("btAnuluj"));
    // Enter falls on Anuluj unless another button has the focus, so a stray key does not start a
    // removal.
    cancel->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_remove);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(daysRow);
    layout->addWidget(m_count);
    layout->addWidget(note);
    layout->addStretch();
    layout->addLayout(buttons);
    resize(460, 180);
    // Connected only after setValue(30) and after the label and button exist, since refresh writes
    // to both; the call below fills in the first count.
    connect(m_days, &QSpinBox::valueChanged, this, &SilentRemovalDialog::refresh);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_remove, &QPushButton::clicked, this, &SilentRemovalDialog::removeChosen);
    refresh();
}

void SilentRemovalDialog::refresh() {
    const auto [silent, all] = m_countOf(m_days->value());
    m_count->setText(QStringLiteral("Pojazdów do usunięcia: %1 z %2").arg(silent).arg(all));
    m_remove->setEnabled(silent > 0 && !m_waiting);
}

void SilentRemovalDialog::removeChosen() {
    const int days = m_days->value();
    // Counted afresh, because the table may have changed since the label was last written; the
    // question then names the current number.
    const int silent = m_countOf(days).first;
    if (silent == 0) return;
    if (m_op.askYesNo(
            QStringLiteral("Usunąć z tabeli pojazdy bez raportu od ponad %1 dni (%2)?\r\nTego nie można "
                           "cofnąć.")
                .arg(days)
                .arg(silent)) != ServerOperator::Answer::Yes)
        return;
    // Set before the callback runs: if it reported back before returning, setting the flag
    // afterwards would leave the button locked.
    m_waiting = true;
    m_remove->setEnabled(false);
    m_removeDays(days);
}

// Success closes the dialog after the message. A failure leaves it open with a new count, and the
// cleared flag lets refresh enable the button for another try.
void SilentRemovalDialog::removalDone(const SilentRemoval& removal) {
    m_waiting = false;
    const CommandAnswer answer = SilentRemovalAnswer(removal);
    if (answer.status == 0)
        m_op.showMessage(QString::fromStdString(answer.text));
    else
        m_op.showError(QString::fromStdString(answer.text));
    refresh();
    if (answer.status == 0) accept();
}
