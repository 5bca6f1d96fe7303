#pragma once

#include <QStyledItemDelegate>

// Draws the register grid's tick boxes on white and the lights of StatusKoncowy.
class DaneDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};
