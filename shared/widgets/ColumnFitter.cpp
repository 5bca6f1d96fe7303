#include "ColumnFitter.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QTableView>

#include <algorithm>
#include <array>
#include <cmath>

namespace {
// A text's width as the sum of its letters' widths, each measured once: laying out thousands of
// values whole would take the window thread tens of milliseconds at every rebuild. Kerning mostly
// narrows a text, and the cell's margin covers the rare pair it widens; letters beyond Latin
// Extended-A (Polish letters are within it) are laid out whole.
class LetterWidths {
  public:
    explicit LetterWidths(const QFont& font) : m_metrics(font) { m_width.fill(-1); }

    int width(const QString& text) {
        qreal sum = 0;
        for (const QChar letter : text) {
            const char16_t code = letter.unicode();
            if (code >= m_width.size()) return int(std::ceil(m_metrics.horizontalAdvance(text)));
            qreal& w = m_width[code];
            if (w < 0) w = m_metrics.horizontalAdvance(letter);
            sum += w;
        }
        // Whole letters' widths are fractions of a pixel: their sum, not their rounded parts.
        return int(std::ceil(sum));
    }

  private:
    QFontMetricsF m_metrics;
    std::array<qreal, 0x180> m_width;
};

// What the sort mark takes from a title's width, as the style lays the section out: most styles give
// it half the header's height, so a title of three lines loses more than the mark's own size.
int sortMarkRoom(const QHeaderView* header) {
    QStyleOptionHeader option;
    option.initFrom(header);
    option.state |= QStyle::State_Horizontal;
    option.orientation = Qt::Horizontal;
    option.rect = QRect(0, 0, 1000, std::max(header->height(), header->sizeHint().height()));
    const int without = header->style()->subElementRect(QStyle::SE_HeaderLabel, &option, header).width();
    option.sortIndicator = QStyleOptionHeader::SortUp;
    const int with = header->style()->subElementRect(QStyle::SE_HeaderLabel, &option, header).width();
    return std::max(0, without - with);
}
} // namespace

ColumnFitter::ColumnFitter(QTableView* grid, std::vector<Column> columns)
    : QObject(grid), m_grid(grid), m_viewport(grid->viewport()),
      m_headerViewport(grid->horizontalHeader()->viewport()), m_columns(std::move(columns)),
      m_need(m_columns.size(), 0), m_byOperator(m_columns.size(), false) {
    QHeaderView* header = grid->horizontalHeader();
    QAbstractItemModel* model = grid->model();
    m_later.setSingleShot(true);
    connect(&m_later, &QTimer::timeout, this, &ColumnFitter::fit);
    connect(model, &QAbstractItemModel::modelReset, this, &ColumnFitter::fit);
    connect(model, &QAbstractItemModel::rowsInserted, this, &ColumnFitter::fit);
    // The sort mark takes room from its title.
    connect(header, &QHeaderView::sortIndicatorChanged, this, &ColumnFitter::fit);
    // A width dragged or double-clicked by the operator is his.
    connect(header, &QHeaderView::sectionResized, this, [this](int column, int, int) {
        if (!m_placing && m_dragging && column >= 0 && column < int(m_byOperator.size())) {
            m_byOperator[std::size_t(column)] = true;
            emit operatorWidthsChanged();
        }
    });
    connect(header, &QHeaderView::sectionHandleDoubleClicked, this, [this](int column) {
        if (column < 0 || column >= int(m_byOperator.size())) return;
        m_byOperator[std::size_t(column)] = true;
        emit operatorWidthsChanged();
    });
    header->viewport()->installEventFilter(this);
    grid->viewport()->installEventFilter(this);
    fit();
}

void ColumnFitter::setValueFont(const QFont& font) {
    m_valueFont = font;
    m_ownValueFont = true;
}

void ColumnFitter::setExtraNeed(ExtraNeed need) {
    m_extra = std::move(need);
}

void ColumnFitter::setMeasureInterval(int milliseconds) {
    m_interval = milliseconds;
}

bool ColumnFitter::setByOperator(int column) const {
    return column >= 0 && column < int(m_byOperator.size()) && m_byOperator[std::size_t(column)];
}

std::vector<std::pair<int, int>> ColumnFitter::operatorWidths() const {
    std::vector<std::pair<int, int>> widths;
    for (int c = 0; c < int(m_byOperator.size()); ++c)
        if (m_byOperator[std::size_t(c)]) widths.emplace_back(c, m_grid->horizontalHeader()->sectionSize(c));
    return widths;
}

void ColumnFitter::setOperatorWidth(int column, int width) {
    if (column < 0 || column >= int(m_byOperator.size()) || width <= 0) return;
    m_byOperator[std::size_t(column)] = true;
    m_placing = true;
    m_grid->horizontalHeader()->resizeSection(column, width);
    m_placing = false;
    place();
}

int ColumnFitter::need(int column) const {
    return column >= 0 && column < int(m_need.size()) ? m_need[std::size_t(column)] : 0;
}

int ColumnFitter::columnCount() const {
    return std::min(int(m_columns.size()), m_grid->model()->columnCount());
}

void ColumnFitter::fit() {
    if (m_interval > 0 && m_sinceMeasure.isValid() && m_sinceMeasure.elapsed() < m_interval) {
        if (!m_later.isActive()) m_later.start(int(m_interval - m_sinceMeasure.elapsed()));
        return;
    }
    m_later.stop();
    measure();
    // Titles alone are measured again at once when the first rows come.
    if (m_grid->model()->rowCount() > 0) m_sinceMeasure.start();
    place();
}

void ColumnFitter::measure() {
    QHeaderView* header = m_grid->horizontalHeader();
    const QAbstractItemModel* model = m_grid->model();
    const QFontMetrics titles(header->font());
    const QFont valueFont = m_ownValueFont ? m_valueFont : m_grid->font();
    const QFontMetrics values(valueFont);
    const int titleMargin = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) + 4;
    const int markRoom = sortMarkRoom(header);
    const int rows = std::min(model->rowCount(), MeasuredRows);
    LetterWidths letters(valueFont);
    for (int c = 0; c < columnCount(); ++c) {
        const Column& column = m_columns[std::size_t(c)];
        int need = std::max(m_need[std::size_t(c)], column.least);
        if (column.measure) {
            int title = 0;
            const QString text = model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
            for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
                title = std::max(title, titles.horizontalAdvance(word) + titleMargin);
            if (header->isSortIndicatorShown() && header->sortIndicatorSection() == c) title += markRoom;
            need = std::max(need, title);
            for (int r = 0; r < rows; ++r)
                need = std::max(need, letters.width(model->index(r, c).data(Qt::DisplayRole).toString()) + 8);
        }
        if (m_extra) need = std::max(need, m_extra(c, values));
        m_need[std::size_t(c)] = need;
    }
}

std::vector<int> ColumnFitter::share(const std::vector<int>& need, const std::vector<int>& weight,
                                     const std::vector<bool>& kept, int available) {
    const std::size_t n = need.size();
    std::vector<int> width(need);
    long total = 0, weights = 0;
    for (std::size_t c = 0; c < n; ++c) {
        total += need[c];
        if (!kept[c]) weights += std::max(0, weight[c]);
    }
    const long spare = available - total;
    if (spare <= 0 || weights == 0) return width;
    long given = 0;
    for (std::size_t c = 0; c < n; ++c) {
        if (kept[c] || weight[c] <= 0) continue;
        const long part = spare * weight[c] / weights;
        width[c] += int(part);
        given += part;
    }
    // What the rounding left, a pixel each from the first column on, so the columns fill the width.
    for (std::size_t c = 0; given < spare; c = (c + 1) % n)
        if (!kept[c] && weight[c] > 0) {
            ++width[c];
            ++given;
        }
    return width;
}

void ColumnFitter::place() {
    QHeaderView* header = m_grid->horizontalHeader();
    const int n = columnCount();
    std::vector<int> need(static_cast<std::size_t>(n)), weight(static_cast<std::size_t>(n));
    std::vector<bool> kept(static_cast<std::size_t>(n));
    for (int c = 0; c < n; ++c) {
        const auto i = std::size_t(c);
        kept[i] = m_byOperator[i];
        need[i] = kept[i] ? header->sectionSize(c) : m_need[i];
        weight[i] = m_columns[i].weight;
    }
    // Columns beyond the ones fitted keep their widths and their room.
    int available = m_grid->viewport()->width();
    for (int c = n; c < header->count(); ++c)
        available -= header->sectionSize(c);
    const std::vector<int> width = share(need, weight, kept, available);
    m_placing = true;
    for (int c = 0; c < n; ++c)
        if (!kept[std::size_t(c)]) header->resizeSection(c, width[std::size_t(c)]);
    m_placing = false;
}

bool ColumnFitter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_headerViewport) {
        if (event->type() == QEvent::MouseButtonPress) m_dragging = true;
        if (event->type() == QEvent::MouseButtonRelease) m_dragging = false;
    } else if (watched == m_viewport && event->type() == QEvent::Resize && !m_placing) {
        // Placing may show or hide the scroll bar, which resizes the viewport once more.
        place();
    }
    return QObject::eventFilter(watched, event);
}
