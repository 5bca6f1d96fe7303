#pragma once

#include <QStyledItemDelegate>

// A grid's delegate that shows a value cut off by its column whole in a tooltip; a cell with a
// tooltip of its own keeps it.
class CutTextDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Whether the value does not fit the cell's width, in the font the cell is drawn with.
    bool isCut(const QStyleOptionViewItem& option, const QModelIndex& index) const;
};
