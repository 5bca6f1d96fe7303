#include "DaneDelegate.h"

#include "DaneModel.h"
#include "Images.h"

#include <QPainter>

void DaneDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
    const int column = index.column();
    const QRect r = option.rect;
    if (DaneModel::isTickBoxColumn(column)) {
        painter->fillRect(r, Qt::white); // also in the selected row
        const bool ticked = index.data(DaneModel::ValueRole).toBool();
        painter->drawPixmap(r.left() + 2, r.top() + 1, Images::tickBox(ticked));
        return;
    }
    QStyledItemDelegate::paint(painter, option, index);
    if (column == DaneModel::ColStatusKoncowy) {
        const int light = index.data(DaneModel::ValueRole).toInt();
        painter->drawPixmap(r.left() + r.width() / 2 - 5, r.top() + 1, Images::light(light));
    }
}

void DaneDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    if (index.data(DaneModel::ReadingRole).toBool()) {
        option->backgroundBrush = Images::readingShade(); // what happens now outweighs the overdue mark
        if (index.column() == DaneModel::ColAuto || index.column() == DaneModel::ColPort)
            option->font.setBold(true);
        return;
    }
    if (!index.data(DaneModel::OverdueRole).toBool()) return;
    option->backgroundBrush = QColor(255, 216, 216);
    if (index.column() == DaneModel::ColDniOdOdczytu) {
        option->font.setBold(true);
        option->palette.setColor(QPalette::Text, QColor(176, 0, 0));
    }
}
