#include "ufrmRingwardenAuto.h"

#include "VehicleChecks.h"
#include "ui_ufrmRingwardenAuto.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QValidator>

#include <algorithm>

namespace {

const QString BadFieldStyle = QStringLiteral("QLineEdit { border: 2px solid #c00000; background: #fff0f0; }");

const QString StartTimeFormatText =
    QStringLiteral("Godzinę wpisz jako GG:MM:SS, np. 06:00:00 (godzina 0-23, minuty i sekundy 00-59).");

// Letters the operator types or pastes become capitals; the rest of the text stays as it was, so a
// number the program puts in is never changed behind the operator's back.
class CapitalsValidator : public QValidator {
  public:
    explicit CapitalsValidator(QLineEdit* box) : QValidator(box) {
        connect(box, &QLineEdit::textChanged, this, [this](const QString& text) { m_before = text; });
    }
    State validate(QString& input, int&) const override {
        qsizetype head = 0;
        while (head < input.size() && head < m_before.size() && input[head] == m_before[head])
            ++head;
        qsizetype tail = 0;
        while (tail < input.size() - head && tail < m_before.size() - head &&
               input[input.size() - 1 - tail] == m_before[m_before.size() - 1 - tail])
            ++tail;
        const qsizetype typed = input.size() - head - tail;
        input.replace(head, typed, input.mid(head, typed).toUpper());
        return Acceptable;
    }

  private:
    QString m_before;
};

} // namespace

TfrmRingwardenAuto::TfrmRingwardenAuto(OperatorInterface& op, QWidget* parent)
    : QDialog(parent), m_op(op), ui(std::make_unique<Ui::TfrmRingwardenAuto>()) {
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    m_capitals = new CapitalsValidator(ui->edtNrRej);
    ui->edtNrRej->setValidator(m_capitals);
    connect(ui->btnOK, &QPushButton::clicked, this, &TfrmRingwardenAuto::btnOKClick);
    connect(ui->btnCancel, &QPushButton::clicked, this, &TfrmRingwardenAuto::btnCancelClick);
    ui->edtNrRej->setFocus();
}

TfrmRingwardenAuto::~TfrmRingwardenAuto() = default;

void TfrmRingwardenAuto::setEntry(const VehicleEntry& e) {
    const std::array<QCheckBox*, 7> boxes = {ui->chkPn, ui->chkWT, ui->chkSR, ui->chkCZ,
                                             ui->chkPT, ui->chkSO, ui->chkND};
    for (size_t d = 0; d < boxes.size(); ++d)
        boxes[d]->setChecked(e.days[d]);
    const int s = e.startSeconds;
    ui->medtStartTime->setText(QStringLiteral("%1:%2:%3")
                                   .arg(s / 3600, 2, 10, QLatin1Char('0'))
                                   .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
                                   .arg(s % 60, 2, 10, QLatin1Char('0')));
    ui->medtTEL->setText(e.phone);
    // The typing rules (capitals, ten characters) are for typing: a registered number is shown as it
    // is, however long, so that saving it unchanged never renames its folder.
    m_registeredNumber = e.number;
    ui->edtNrRej->setValidator(nullptr);
    ui->edtNrRej->setMaxLength(std::max<int>(NumberLength, int(e.number.size())));
    ui->edtNrRej->setText(e.number);
    ui->edtNrRej->setValidator(m_capitals);
}

QString TfrmRingwardenAuto::startTimeText() const {
    // The box's own text leaves out its empty places, so "1_:30:00" would read as 1:30.
    return ui->medtStartTime->displayText().replace(QLatin1Char('_'), QLatin1Char(' '));
}

VehicleEntry TfrmRingwardenAuto::entry() const {
    VehicleEntry e;
    e.number = ui->edtNrRej->text();
    e.phone = ui->medtTEL->text();
    e.startSeconds = StartTimeFromText(startTimeText()).value_or(0);
    const std::array<const QCheckBox*, 7> boxes = {ui->chkPn, ui->chkWT, ui->chkSR, ui->chkCZ,
                                                   ui->chkPT, ui->chkSO, ui->chkND};
    for (size_t d = 0; d < boxes.size(); ++d)
        e.days[d] = boxes[d]->isChecked();
    return e;
}

void TfrmRingwardenAuto::setNumberEditable(bool editable) {
    ui->grpAuto->setEnabled(editable);
}

void TfrmRingwardenAuto::btnOKClick() {
    m_mayClose = true;
    // Every check runs, so one click may show several messages one after another.
    // A registered number kept as it is needs no checks: it names an existing folder.
    const bool numberEntered = ui->edtNrRej->text() != m_registeredNumber || m_registeredNumber.isEmpty();
    const QStringList messages =
        VehicleEntryMessages(ui->edtNrRej->text(), ui->medtTEL->text(), startTimeText(), numberEntered);
    for (QLineEdit* box : {ui->edtNrRej, ui->medtTEL, ui->medtStartTime})
        box->setStyleSheet(QString());
    ui->lblStartTimeFormat->setVisible(false);
    QLineEdit* firstBad = nullptr;
    bool timeBad = false;
    for (const QString& message : messages) {
        m_op.ShowInfoMessage(message);
        m_mayClose = false;
        QLineEdit* bad = message.startsWith(QStringLiteral("Numer rejestracyjny")) ? ui->edtNrRej
                         : message.startsWith(QStringLiteral("Numer telefonu"))    ? ui->medtTEL
                                                                                   : ui->medtStartTime;
        bad->setStyleSheet(BadFieldStyle);
        if (!firstBad) firstBad = bad;
        timeBad = timeBad || bad == ui->medtStartTime;
    }
    // The box closed, the message is gone: the format stays in view beside the mark.
    if (timeBad) {
        ui->lblStartTimeFormat->setText(StartTimeFormatText);
        ui->lblStartTimeFormat->setVisible(true);
    }
    if (m_mayClose) {
        accept();
        return;
    }
    // After the boxes the operator is taken straight to what needs mending.
    firstBad->setFocus();
    firstBad->selectAll();
}

void TfrmRingwardenAuto::btnCancelClick() {
    m_mayClose = true;
    reject();
}

void TfrmRingwardenAuto::closeEvent(QCloseEvent* event) {
    if (!m_mayClose) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TfrmRingwardenAuto::keyPressEvent(QKeyEvent* event) {
    // The dialog has no cancel button: Escape does nothing.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    // Enter saves, as the operator expects of a form; on "Anuluj" it cancels.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        if (focusWidget() == ui->btnCancel)
            btnCancelClick();
        else
            btnOKClick();
        return;
    }
    QDialog::keyPressEvent(event);
}

std::optional<VehicleEntry> TfrmRingwardenAuto::AddAutoDialog(OperatorInterface& op) {
    TfrmRingwardenAuto form(op);
    VehicleEntry empty;
    empty.days = {true, true, true, true, true, false, false};
    form.setEntry(empty);
    form.ui->medtStartTime->clear();
    form.ui->medtTEL->clear();
    form.ui->edtNrRej->clear();
    form.ui->lblUwagi->setText(QStringLiteral(
        "Nowe auto nie będzie odpytywane, dopóki nie zaznaczysz go w pierwszej kolumnie listy."));
    if (form.exec() != QDialog::Accepted) return std::nullopt;
    return form.entry();
}

std::optional<VehicleEntry>
TfrmRingwardenAuto::EditAutoDialog(OperatorInterface& op, const VehicleEntry& current, bool numberEditable) {
    TfrmRingwardenAuto form(op);
    form.setEntry(current);
    form.setNumberEditable(numberEditable);
    form.setWindowTitle(QStringLiteral("Auto: %1").arg(current.number));
    form.ui->lblUwagi->setText(QStringLiteral("Zmieniona godzina aktualizacji obowiązuje od następnego cyklu "
                                              "odczytów (po codziennym wyzerowaniu lub ponownym uruchomieniu "
                                              "programu)."));
    if (form.exec() != QDialog::Accepted) return std::nullopt;
    return form.entry();
}
