#pragma once

#include "PrintDocument.h"

#include <QByteArray>
#include <QFont>

#include <functional>

class QPainter;
class QRectF;

// A font of so many points on the printed page, for a figure's texts.
QFont PrintFont(double points, bool bold = false);

// A drawing of its own height placed among a section's fields and table (a chart).
struct PrintFigure {
    double height = 0; // points
    std::function<void(QPainter& painter, const QRectF& area)> draw;
};

// The document as A4 pages of a PDF (points, 1/72 inch): the title and its lines on the first page,
// each section's title and fields, its table with the header repeated on every page it runs over
// and long texts wrapped within their column (a row taller than a page goes on to the next), its
// notes and lines to sign, and "Strona N z M" at the foot of each page. figures[i], when there is
// one, stands between section i's fields and its table.
QByteArray PrintPdf(const print::Document& document, const std::vector<PrintFigure>& figures = {});
