#pragma once

#include <QIcon>
#include <QPixmap>

// The pictures of the Supervisor's windows, drawn once on first use.
namespace Images {
// imgch: 0 an empty tick box, 1 a ticked one (16x16).
const QPixmap& tickBox(bool ticked);
// ilSwiatla: 0 green, 1 yellow, 2 red (15x15).
const QPixmap& light(int index);
QColor lightColor(int index);
// The shade of a row whose vehicle is being read, and its sample for the legend (15x15).
QColor readingShade();
const QPixmap& readingSwatch();
// The message page's picture (45x45).
const QPixmap& information();
const QIcon& programIcon();
} // namespace Images
