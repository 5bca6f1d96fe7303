#pragma once

// The operator's hand on a grid's header, as the window tests need it.

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QTableView>

// Drags the right edge of a column's title by `by` pixels (negative: narrower).
inline void dragColumnEdge(QTableView* grid, int column, int by) {
    QHeaderView* header = grid->horizontalHeader();
    const int edge = header->sectionViewportPosition(column) + header->sectionSize(column) - 1;
    const QPoint from(edge, header->height() / 2), to(edge + by, header->height() / 2);
    QWidget* target = header->viewport();
    QMouseEvent press(QEvent::MouseButtonPress, from, target->mapToGlobal(from), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QMouseEvent move(QEvent::MouseMove, to, target->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, to, target->mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}
