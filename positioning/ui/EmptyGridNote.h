#pragma once

#include <QLabel>

#include <functional>

class QTableView;

// A note in the middle of a grid that shows no rows, saying what will appear there and what it
// waits for. It lies over the grid's rows, not in them, so it does not scroll sideways with the
// columns, and clicks go through it to the grid.
class EmptyGridNote final : public QLabel {
    Q_OBJECT
  public:
    // The text for the moment the grid is empty; an empty text shows nothing.
    using Text = std::function<QString()>;
    EmptyGridNote(QTableView* grid, Text text);

    // Shown or hidden, its text made again: after the rows or what the text tells has changed.
    void refresh();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void place();

    QTableView* m_grid;
    QObject* m_viewport; // compared by address only, also while the grid is destroyed
    Text m_text;
};
