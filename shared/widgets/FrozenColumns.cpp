#include "FrozenColumns.h"

#include <QHeaderView>
#include <QScrollBar>

FrozenColumns::FrozenColumns(QTableView* grid, int columnCount)
    : QTableView(grid), m_grid(grid), m_gridViewport(grid->viewport()), m_columns(columnCount),
      m_edge(new QWidget(grid)) {
    setObjectName(grid->objectName() + QStringLiteral("Frozen"));
    setModel(grid->model());
    setSelectionModel(grid->selectionModel());
    setItemDelegate(grid->itemDelegate());
    setFont(grid->font());
    horizontalHeader()->setFont(grid->horizontalHeader()->font());
    horizontalHeader()->setDefaultAlignment(grid->horizontalHeader()->defaultAlignment());
    horizontalHeader()->setHighlightSections(false);
    setFocusPolicy(Qt::NoFocus);
    // The grid brings its cursor into view; the copy scrolling by itself would move the grid with it.
    setAutoScroll(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(grid->selectionBehavior());
    setSelectionMode(grid->selectionMode());
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::NoFrame);
    setContextMenuPolicy(grid->contextMenuPolicy());
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Its columns as narrow as the grid's may be, or they would not line up.
    horizontalHeader()->setMinimumSectionSize(grid->horizontalHeader()->minimumSectionSize());
    verticalHeader()->setDefaultSectionSize(grid->verticalHeader()->defaultSectionSize());
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, grid->verticalScrollBar(), &QScrollBar::setValue);
    connect(grid->verticalScrollBar(), &QScrollBar::valueChanged, verticalScrollBar(), &QScrollBar::setValue);
    connect(grid->horizontalHeader(), &QHeaderView::sectionResized, this, [this] { follow(); });
    connect(grid->verticalHeader(), &QHeaderView::sectionResized, this,
            [this](int row, int, int size) { setRowHeight(row, size); });
    connect(grid->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { follow(); });
    auto columnsChanged = [this] {
        for (int c = 0; c < model()->columnCount(); ++c)
            setColumnHidden(c, c >= m_columns);
    };
    connect(model(), &QAbstractItemModel::modelReset, this, columnsChanged);
    columnsChanged();
    m_edge->setObjectName(objectName() + QStringLiteral("Edge"));
    m_edge->setAutoFillBackground(true);
    QPalette edge = m_edge->palette();
    edge.setColor(QPalette::Window, grid->palette().color(QPalette::Dark));
    m_edge->setPalette(edge);
    grid->viewport()->installEventFilter(this);
    follow();
}

bool FrozenColumns::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_gridViewport && event->type() == QEvent::Resize) follow();
    return QTableView::eventFilter(watched, event);
}

void FrozenColumns::follow() {
    int width = 0;
    for (int c = 0; c < m_columns; ++c) {
        setColumnWidth(c, m_grid->columnWidth(c));
        width += m_grid->columnWidth(c);
    }
    verticalHeader()->setFixedWidth(m_grid->verticalHeader()->width());
    horizontalHeader()->setFixedHeight(m_grid->horizontalHeader()->height());
    // Only needed while the grid's first columns have scrolled out of sight.
    const bool needed = m_grid->isVisible() && m_grid->horizontalScrollBar()->value() > 0;
    setVisible(needed);
    m_edge->setVisible(needed);
    const int frame = m_grid->frameWidth();
    const int height = m_grid->viewport()->height() + m_grid->horizontalHeader()->height();
    setGeometry(frame, frame, m_grid->verticalHeader()->width() + width, height);
    m_edge->setGeometry(frame + m_grid->verticalHeader()->width() + width, frame, 1, height);
    m_edge->raise();
    verticalScrollBar()->setValue(m_grid->verticalScrollBar()->value());
}
