/*
 * Confirms a reset of all read-outs, then stays locked from the emitted request until the owner
 * calls resetFinished, which closes it on success or unlocks it for another try.
 */
#include "ufrmOdpytajWszystkie.h"

#include "ui_ufrmOdpytajWszystkie.h"

TfrmOdpytajWszystkie::TfrmOdpytajWszystkie(QWidget* parent)
    : QDialog(parent, Qt::Tool), ui(std::make_unique<Ui::TfrmOdpytajWszystkie>()) {
    ui->setupUi(this);
    setFixedSize(461, 192);
    connect(ui->Button1, &QPushButton::clicked, this, &TfrmOdpytajWszystkie::Button1Click);
    connect(ui->Button2, &QPushButton::clicked, this, &TfrmOdpytajWszystkie::Button2Click);
}

// Defined here, where the Ui class is complete, as unique_ptr needs to delete it.
TfrmOdpytajWszystkie::~TfrmOdpytajWszystkie() = default;

void TfrmOdpytajWszystkie::Button1Click() {
    // Once asked for, the reset happens: nothing offers to cancel it while it waits for the lock.
    m_resetting = true;
    ui->Button1->setEnabled(false);
    ui->Button2->setEnabled(false);
    emit resetRequested();
}

void TfrmOdpytajWszystkie::reject() {
    // Escape, the close box and Button2 all end here, so this one test blocks them.
    if (!m_resetting) QDialog::reject();
}

void TfrmOdpytajWszystkie::Button2Click() {
    reject();
}

void TfrmOdpytajWszystkie::resetFinished(const QString& error) {
    m_resetting = false;
    ui->Button1->setEnabled(true);
    ui->Button2->setEnabled(true);
    if (error.isEmpty()) accept();
}
