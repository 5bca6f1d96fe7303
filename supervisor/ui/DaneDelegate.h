#pragma once

#include "CutTextDelegate.h"

// Draws the register grid's tick boxes on white and the lights of StatusKoncowy; the rows of overdue
// recorders on pale red, their "Dni od odczytu" in bold dark red; a value cut off by its column
// whole in a tooltip.
class DaneDelegate : public CutTextDelegate {
    Q_OBJECT
  public:
    using CutTextDelegate::CutTextDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

  protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};
