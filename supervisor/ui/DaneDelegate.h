#pragma once

#include <QStyledItemDelegate>

// Draws the register grid's tick boxes on white and the lights of StatusKoncowy; the rows of overdue
// recorders on pale red, their "Dni od odczytu" in bold dark red.
class DaneDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    // A value cut off by its column is shown whole in a tooltip.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

  protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};
