#include "ufrmOdpytajWszystkie.h"

#include "ui_ufrmOdpytajWszystkie.h"

TfrmOdpytajWszystkie::TfrmOdpytajWszystkie(QWidget* parent)
    : QDialog(parent, Qt::Tool), ui(std::make_unique<Ui::TfrmOdpytajWszystkie>()) {
    ui->setupUi(this);
    setFixedSize(461, 192);
    connect(ui->Button1, &QPushButton::clicked, this, &TfrmOdpytajWszystkie::Button1Click);
    connect(ui->Button2, &QPushButton::clicked, this, &TfrmOdpytajWszystkie::Button2Click);
}

TfrmOdpytajWszystkie::~TfrmOdpytajWszystkie() = default;

void TfrmOdpytajWszystkie::Button1Click() {
    ui->Button1->setEnabled(false);
    emit resetRequested();
}

void TfrmOdpytajWszystkie::Button2Click() {
    reject();
}

void TfrmOdpytajWszystkie::resetFinished(const QString& error) {
    ui->Button1->setEnabled(true);
    if (error.isEmpty()) accept();
}
