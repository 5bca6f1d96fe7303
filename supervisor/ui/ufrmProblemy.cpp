/*
 * Shows the given problem texts in one scrolling read-only view, a blank line between them, in a
 * window held to the size of the screen.
 */
#include "ufrmProblemy.h"

#include "WindowOperator.h"
#include "ui_ufrmProblemy.h"

#include <QGuiApplication>
#include <QScreen>

TfrmProblemy::TfrmProblemy(const QStringList& problems, QWidget* parent)
    : QWidget(parent, Qt::Window), ui(std::make_unique<Ui::TfrmProblemy>()) {
    ui->setupUi(this);
    QStringList texts;
    for (const QString& p : problems)
        texts << WindowLines(p);
    ui->mmProblemy->setPlainText(texts.join(QStringLiteral("\n\n")));
    connect(ui->btnZamknij, &QPushButton::clicked, this, &QWidget::close);
    // Never past the screen: the text scrolls.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // Nine tenths of the free desktop: 1920 x 1080 gives 1728 x 972. A smaller window keeps
        // its size.
        const QSize room = screen->availableGeometry().size() * 9 / 10;
        setMaximumSize(room);
        resize(size().boundedTo(room));
    }
}

TfrmProblemy::~TfrmProblemy() = default;

QString TfrmProblemy::text() const {
    return ui->mmProblemy->toPlainText();
}
