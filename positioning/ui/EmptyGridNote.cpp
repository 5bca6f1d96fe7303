#include "EmptyGridNote.h"

#include <QApplication>
#include <QEvent>
#include <QTableView>

EmptyGridNote::EmptyGridNote(QTableView* grid, Text text)
    : QLabel(grid), m_grid(grid), m_viewport(grid->viewport()), m_text(std::move(text)) {
    setObjectName(grid->objectName() + QStringLiteral("Pusta"));
    setAlignment(Qt::AlignCenter);
    setWordWrap(true);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setStyleSheet(QStringLiteral("color: #606060; background: transparent;"));
    setMargin(16);
    // The grid's small face is made for its columns; the note is read from across the desk.
    QFont face = QApplication::font();
    face.setPointSizeF(face.pointSizeF());
    face.setStretch(QFont::Unstretched);
    setFont(face);
    connect(grid->model(), &QAbstractItemModel::modelReset, this, &EmptyGridNote::refresh);
    connect(grid->model(), &QAbstractItemModel::rowsInserted, this, &EmptyGridNote::refresh);
    connect(grid->model(), &QAbstractItemModel::rowsRemoved, this, &EmptyGridNote::refresh);
    grid->viewport()->installEventFilter(this);
    refresh();
}

void EmptyGridNote::refresh() {
    const QString text = m_grid->model()->rowCount() == 0 ? m_text() : QString();
    setText(text);
    setVisible(!text.isEmpty());
    if (!text.isEmpty()) place();
}

void EmptyGridNote::place() {
    setGeometry(m_grid->viewport()->geometry());
    raise();
}

bool EmptyGridNote::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_viewport && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) place();
    return QLabel::eventFilter(watched, event);
}
