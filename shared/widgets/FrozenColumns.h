#pragma once

#include <QTableView>

// A copy of a grid's first columns laid over its left edge, so that they stay in view while the
// grid scrolls sideways. It shares the grid's model, selection and delegate and follows its widths,
// size and vertical scrolling; it never takes the focus, so the keyboard stays with the grid. A
// line at its right edge sets it apart from the columns passing under it.
class FrozenColumns : public QTableView {
  public:
    FrozenColumns(QTableView* grid, int columnCount);
    // Places it again after the grid's columns or size changed.
    void follow();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QTableView* m_grid;
    QObject* m_gridViewport; // compared by address only, also while the grid is destroyed
    int m_columns;
    QWidget* m_edge;
};
