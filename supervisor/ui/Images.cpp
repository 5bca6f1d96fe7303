#include "Images.h"

#include <QPainter>
#include <QPainterPath>

#include <array>

namespace {

QPixmap drawTickBox(bool ticked) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(80, 80, 80), 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(1.5, 1.5, 12, 12));
    if (ticked) {
        p.setPen(QPen(QColor(0, 0, 0), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath tick;
        tick.moveTo(4, 8);
        tick.lineTo(7, 11);
        tick.lineTo(12, 4);
        p.drawPath(tick);
    }
    return pm;
}

QPixmap drawLight(const QColor& color) {
    QPixmap pm(15, 15);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color.darker(160), 1));
    p.setBrush(color);
    p.drawEllipse(QRectF(0.5, 0.5, 14, 14));
    return pm;
}

} // namespace

namespace Images {

const QPixmap& tickBox(bool ticked) {
    static const std::array<QPixmap, 2> images = {drawTickBox(false), drawTickBox(true)};
    return images[ticked ? 1 : 0];
}

QColor lightColor(int index) {
    static const std::array<QColor, 3> colors = {QColor(0, 190, 0), QColor(240, 220, 0), QColor(220, 0, 0)};
    return colors[size_t(std::clamp(index, 0, 2))];
}

const QPixmap& light(int index) {
    static const std::array<QPixmap, 3> images = {drawLight(lightColor(0)), drawLight(lightColor(1)),
                                                  drawLight(lightColor(2))};
    return images[size_t(std::clamp(index, 0, 2))];
}

QColor readingShade() {
    return QColor(204, 228, 255);
}

const QPixmap& readingSwatch() {
    static const QPixmap image = [] {
        QPixmap pm(15, 15);
        pm.fill(readingShade());
        QPainter p(&pm);
        p.setPen(QColor(120, 150, 200)); // the pale shade alone fades into the window
        p.drawRect(0, 0, 14, 14);
        return pm;
    }();
    return image;
}

const QPixmap& information() {
    static const QPixmap image = [] {
        QPixmap pm(45, 45);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(30, 90, 200));
        p.drawEllipse(QRectF(2, 2, 41, 41));
        p.setPen(Qt::white);
        QFont f = p.font();
        f.setPixelSize(30);
        f.setBold(true);
        p.setFont(f);
        p.drawText(pm.rect(), Qt::AlignCenter, QStringLiteral("i"));
        return pm;
    }();
    return image;
}

const QIcon& programIcon() {
    static const QIcon icon = [] {
        QPixmap pm(32, 32);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(20, 70, 140));
        p.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
        p.setPen(Qt::white);
        QFont f = p.font();
        f.setPixelSize(20);
        f.setBold(true);
        p.setFont(f);
        p.drawText(pm.rect(), Qt::AlignCenter, QStringLiteral("R"));
        return QIcon(pm);
    }();
    return icon;
}

} // namespace Images
