#pragma once

#include <QElapsedTimer>
#include <QFont>
#include <QObject>
#include <QTimer>

#include <functional>
#include <utility>
#include <vector>

class QFontMetrics;
class QTableView;

// Fits a grid's columns to their titles and values. The given widths are the least; room left over
// is shared by the given weights, and a grid too narrow for its columns scrolls sideways. Titles
// wrap at spaces, so only their longest word must fit. A width once needed is kept for the run, so
// columns do not jump as rows come, go and change order; a column the operator has set by hand
// keeps his width.
class ColumnFitter final : public QObject {
    Q_OBJECT
  public:
    struct Column {
        int least = 0;       // never narrower
        int weight = 1;      // its part of the room left over; 0 takes none
        bool measure = true; // its title and values are measured
    };
    // Room a column needs beyond what its title and values show now (values that come later).
    using ExtraNeed = std::function<int(int column, const QFontMetrics& values)>;

    // As Qt does, the first rows stand for all, so a large fleet is measured quickly.
    static constexpr int MeasuredRows = 1000;

    // Follows the grid's model as set now.
    ColumnFitter(QTableView* grid, std::vector<Column> columns);

    // Values are measured in this font (the grid's own by default).
    void setValueFont(const QFont& font);
    void setExtraNeed(ExtraNeed need);
    // Rows are measured at most once in this time; changes in between are measured at its end.
    // The first rows are measured at once, and placing the columns in a new width is never put off.
    void setMeasureInterval(int milliseconds);

    // Measures titles and values and places the columns; runs by itself when the model is reset or
    // gains rows, and places them again when the grid's width changes.
    void fit();
    bool setByOperator(int column) const;
    // Widths the operator set by hand, by column, to be set again at the next start.
    std::vector<std::pair<int, int>> operatorWidths() const;
    void setOperatorWidth(int column, int width);
    int need(int column) const;

    // Widths for needs: each column its need and its weight's part of what is left of `available`;
    // a column in `kept` keeps its need as it is and takes no part.
    static std::vector<int> share(const std::vector<int>& need, const std::vector<int>& weight,
                                  const std::vector<bool>& kept, int available);

  signals:
    void operatorWidthsChanged();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void measure();
    void place();
    int columnCount() const;

    QTableView* m_grid;
    // Compared by address only: a grid being destroyed is no longer a grid to ask.
    QObject* m_viewport;
    QObject* m_headerViewport;
    std::vector<Column> m_columns;
    std::vector<int> m_need;
    std::vector<bool> m_byOperator;
    QFont m_valueFont;
    bool m_ownValueFont = false;
    ExtraNeed m_extra;
    int m_interval = 0;
    QElapsedTimer m_sinceMeasure;
    QTimer m_later;
    bool m_placing = false;
    bool m_dragging = false;
};
