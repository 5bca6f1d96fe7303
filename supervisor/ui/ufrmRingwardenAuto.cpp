#include "ufrmRingwardenAuto.h"

#include "VehicleChecks.h"
#include "ui_ufrmRingwardenAuto.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QValidator>

namespace {

// Letters become capitals as they are typed.
class CapitalsValidator : public QValidator {
  public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override {
        input = input.toUpper();
        return Acceptable;
    }
};

} // namespace

TfrmRingwardenAuto::TfrmRingwardenAuto(OperatorInterface& op, QWidget* parent)
    : QDialog(parent), m_op(op), ui(std::make_unique<Ui::TfrmRingwardenAuto>()) {
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    ui->edtNrRej->setValidator(new CapitalsValidator(ui->edtNrRej));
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
    ui->edtNrRej->setText(e.number);
}

VehicleEntry TfrmRingwardenAuto::entry() const {
    VehicleEntry e;
    e.number = ui->edtNrRej->text();
    e.phone = ui->medtTEL->text();
    e.startSeconds = StartTimeFromText(ui->medtStartTime->text()).value_or(0);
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
    const QStringList messages =
        VehicleEntryMessages(ui->edtNrRej->text(), ui->medtTEL->text(), ui->medtStartTime->text());
    for (const QString& message : messages) {
        m_op.ShowInfoMessage(message);
        m_mayClose = false;
    }
    if (m_mayClose) accept();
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
    if (form.exec() != QDialog::Accepted) return std::nullopt;
    return form.entry();
}

std::optional<VehicleEntry>
TfrmRingwardenAuto::EditAutoDialog(OperatorInterface& op, const VehicleEntry& current, bool numberEditable) {
    TfrmRingwardenAuto form(op);
    form.setEntry(current);
    form.setNumberEditable(numberEditable);
    if (form.exec() != QDialog::Accepted) return std::nullopt;
    return form.entry();
}
