/*
 * Lays out a titled document on A4 sheets and writes it as a PDF in memory. The work has two
 * passes: Layout first turns the whole document into lists of drawing steps, one list a page, and
 * PrintPdf then replays them through a QPainter, adding the footer, whose page total is known only
 * by then. During the first pass a single cursor, m_y, moves down the page; the layout methods
 * test the space left, start a page when it is short, record steps at the cursor and move it on.
 * Text is measured against the same writer that later draws it, so the writer has to be set up
 * before the layout starts.
 */
#include "PdfPrinter.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTextLayout>

#include <algorithm>
#include <numeric>

namespace {
namespace pdf_printer {

constexpr double Dpi = 300;
// These sizes and all layout coordinates are in points from the sheet's top left corner; only the
// painter's scale turns them into dots.
constexpr double Margin = 36, FootRoom = 30;
constexpr double TableFont = 7.5, HeaderFont = 7, LineHeight = 9.2, CellPad = 2, RowPad = 1.8;

QString text(const std::string& s) {
    return QString::fromStdString(s);
}

// What a page holds, recorded while the pages are laid out and drawn once their number is known.
struct Op {
    // Ops are built by position in braces, so a change in the order of these fields changes what
    // the callers set.
    enum Kind { Text, Fill, Line, Figure } kind = Text;
    // A Line uses only the top edge of its box, hence the boxes of no height.
    QRectF box;
    QString text;
    // Font size for Text, pen width for Line; Fill and Figure ignore it.
    double points = 9;
    bool bold = false;
    Qt::Alignment align = Qt::AlignLeft | Qt::AlignTop;
    QColor colour = Qt::black;
    // Index into the figures given to PrintPdf, read only for Figure.
    std::size_t figure = 0;
};

class Layout {
  public:
    Layout(const print::Document& document, const std::vector<PrintFigure>& figures, QPaintDevice* device)
        : m_doc(document), m_figures(figures), m_device(device) {
        const QSizeF a4(595.28, 841.89);
        m_width = document.landscape ? a4.height() : a4.width();
        m_height = document.landscape ? a4.width() : a4.height();
        m_left = Margin;
        m_right = m_width - Margin;
        // The lowest point content may reach. On a portrait sheet it is 841.89 - 36 - 30 + 12 =
        // 787.89, while the footer starts at 841.89 - 36 - 10 = 795.89, which leaves 8 points
        // between them.
        m_bottom = m_height - Margin - FootRoom + 12;
    }

    // Runs the whole first pass. newPage() has to come first, as op() appends to the last page,
    // and the recorded pages are moved out at the end, so a Layout serves for one run.
    std::vector<std::vector<Op>> pages() {
        newPage();
        put(m_doc.title, 14, true, m_right - m_left);
        m_y += 4;
        for (const std::string& line : m_doc.lines)
            put(line, 9, false, m_right - m_left);
        m_y += 8;
        for (std::size_t i = 0; i < m_doc.sections.size(); ++i)
            section(m_doc.sections[i], i);
        return std::move(m_pages);
    }

    QFont font(double points, bool bold) const { return PrintFont(points, bold); }

  private:
    // Lines of a text within a width; a word wider than the width breaks anywhere, so nothing is
    // ever cut.
    QStringList wrap(const QString& s, double points, bool bold, double width) const {
        if (s.isEmpty()) return {QString()};
        QStringList lines;
        for (const QString& paragraph : s.split(QLatin1Char('\n'))) {
            QTextLayout layout(paragraph, font(points, bold), m_device);
            QTextOption option;
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(option);
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                // The line has no text range until it is given a width, so this comes before
                // textStart() and textLength(). The floor of 1 keeps the width positive when a
                // narrow column has less room than its padding.
                line.setLineWidth(std::max(1.0, width));
                // Trimming drops the space at which a line was broken, which would otherwise shift
                // right-aligned and centred text.
                lines << paragraph.mid(line.textStart(), line.textLength()).trimmed();
            }
            layout.endLayout();
            if (paragraph.isEmpty()) lines << QString();
        }
        return lines;
    }

    double advance(const QString& s, double points, bool bold) const {
        return QFontMetricsF(font(points, bold), m_device).horizontalAdvance(s);
    }

    // The narrowest width at which no word of the text has to be broken; columnWidths() takes it
    // as a column's least.
    double widestWord(const QString& s, double points, bool bold) const {
        double most = 0;
        for (const QString& w : s.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
            most = std::max(most, advance(w, points, bold));
        return most;
    }

    void newPage() {
        m_pages.emplace_back();
        m_y = Margin;
    }

    // Measures from the cursor without moving it; a caller that gets false starts the new page
    // itself.
    bool fits(double height) const { return m_y + height <= m_bottom; }
    double bodyHeight() const { return m_bottom - Margin; }

    void op(Op o) { m_pages.back().push_back(std::move(o)); }

    // A paragraph across the width, wrapped, each line kept on a page.
    void put(const std::string& s, double points, bool bold, double width, double x = -1) {
        const double lineHeight = points * 1.3;
        for (const QString& line : wrap(text(s), points, bold, width)) {
            if (!fits(lineHeight)) newPage();
            op({Op::Text, QRectF(x < 0 ? m_left : x, m_y, width, lineHeight), line, points, bold});
            m_y += lineHeight;
        }
    }

    void fields(const std::vector<print::Field>& list) {
        if (list.empty()) return;
        const double points = 8.5, lineHeight = points * 1.35;
        // One label width serves the whole list, so the values line up in a column.
        double labelWidth = 0;
        for (const print::Field& f : list)
            labelWidth = std::max(labelWidth, advance(text(f.label + ":"), points, false));
        // The 8 points are the gap before the value and are taken off again when labels are
        // wrapped. The cap of 45% keeps room for values: in portrait, 0.45 * 523.28 = 235.5
        // points, beyond which a label wraps.
        labelWidth = std::min(labelWidth + 8, (m_right - m_left) * 0.45);
        const double valueWidth = m_right - m_left - labelWidth;
        for (const print::Field& f : list) {
            const QStringList labels = wrap(text(f.label + ":"), points, false, labelWidth - 8);
            const QStringList values = wrap(text(f.value), points, true, valueWidth);
            // The longer of the two sets the height, so the next field starts below both.
            const auto lines = std::max(labels.size(), values.size());
            if (!fits(double(lines) * lineHeight)) newPage();
            for (qsizetype i = 0; i < lines; ++i) {
                if (i < labels.size())
                    op({Op::Text, QRectF(m_left, m_y, labelWidth, lineHeight), labels[i], points, false});
                if (i < values.size())
                    op({Op::Text, QRectF(m_left + labelWidth, m_y, valueWidth, lineHeight), values[i], points,
                        true});
                m_y += lineHeight;
            }
        }
        m_y += 6;
    }

    // Gives each column a width from two measures: natural, at which its texts stand on one line,
    // and least, at which its words stay whole. Which of the cases below applies depends on how
    // the sums of the two compare with the room between the margins.
    std::vector<double> columnWidths(const print::Table& t) const {
        const std::size_t n = t.columns.size();
        const double room = m_right - m_left;
        std::vector<double> natural(n, 0), least(n, 0);
        const auto take = [&](std::size_t c, const std::string& s, bool bold) {
            const QString q = text(s);
            natural[c] = std::max(natural[c], advance(q, TableFont, bold) + 2 * CellPad);
            least[c] = std::max(least[c], widestWord(q, TableFont, bold) + 2 * CellPad);
        };
        for (std::size_t c = 0; c < n; ++c) {
            // A title wraps at its spaces: its widest word is all it asks for.
            const double title = widestWord(text(t.columns[c].title), HeaderFont, true) + 2 * CellPad;
            natural[c] = least[c] = title;
            for (const auto& row : t.rows)
                if (c < row.size()) take(c, row[c], false);
            if (c < t.totals.size()) take(c, t.totals[c], true);
            // The cap comes before the share, so a share above 0.4 wins. With 500 points of room,
            // a text 600 wide asks for 200, or for 250 if its column's share is 0.5.
            natural[c] = std::max(std::min(natural[c], room * 0.4), room * t.columns[c].share);
            // Bounded by natural and raised to the same share, least never exceeds natural, so the
            // differences taken below are never negative.
            least[c] = std::max(std::min(least[c], natural[c]), room * t.columns[c].share);
        }
        // When every column is fixed, the shares alone decide and the contents measured above
        // count for nothing. The widths are not scaled, so they fill the room exactly only if the
        // shares add up to 1.
        if (std::all_of(t.columns.begin(), t.columns.end(), [](const print::Column& c) { return c.fixed; })) {
            std::vector<double> widths;
            for (const print::Column& c : t.columns)
                widths.push_back(room * c.share);
            return widths;
        }
        const double sumNatural = std::accumulate(natural.begin(), natural.end(), 0.0);
        const double sumLeast = std::accumulate(least.begin(), least.end(), 0.0);
        std::vector<double> widths(n);
        // Everything fits on one line, and the slack is shared in proportion: natural widths of
        // 100 and 300 in a room of 500 become 125 and 375.
        if (sumNatural <= room) {
            for (std::size_t c = 0; c < n; ++c)
                widths[c] = natural[c] + (room - sumNatural) * natural[c] / sumNatural;
            return widths;
        }
        // Even the least widths are too much, so all shrink by one factor: three of 200 in a room
        // of 500 become 166.7 each. wrap() then breaks the words that no longer fit.
        if (sumLeast >= room) {
            for (std::size_t c = 0; c < n; ++c)
                widths[c] = least[c] * room / sumLeast;
            return widths;
        }
        // The columns that need least to stand on one line get it first (a name, a time); what is
        // left goes to the long texts, which wrap.
        widths = least;
        // For example, in a room of 500 with natural widths 200, 200, 180, 60 and least 100, 100,
        // 100, 50, spare is 150. The gaps of 10 and 80 are met in full, leaving 60; the two gaps
        // of 100 get 30 each, and the widths are 130, 130, 180, 60.
        double spare = room - sumLeast;
        std::vector<std::size_t> order(n);
        std::iota(order.begin(), order.end(), std::size_t(0));
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return natural[a] - least[a] < natural[b] - least[b];
        });
        std::size_t k = 0;
        for (; k < n && natural[order[k]] - least[order[k]] <= spare; ++k) {
            spare -= natural[order[k]] - least[order[k]];
            widths[order[k]] = natural[order[k]];
        }
        // Not zero when it divides below: the natural widths together exceed the room, so some
        // column is left over, and its gap is larger than spare.
        double wanting = 0;
        for (std::size_t i = k; i < n; ++i)
            wanting += natural[order[i]] - least[order[i]];
        for (std::size_t i = k; i < n; ++i)
            widths[order[i]] += spare * (natural[order[i]] - least[order[i]]) / wanting;
        return widths;
    }

    // A table row already wrapped to its column widths, with one list of lines per column; lines
    // is the count of its tallest cell. It can be drawn in parts on several pages without wrapping
    // again.
    struct Row {
        std::vector<QStringList> cells;
        int lines = 1;
        bool bold = false;
        bool marked = false;
        double points = TableFont;
    };

    // The widths set the number of cells: a row with fewer texts gets empty cells and surplus
    // texts are dropped, so drawRow() can index every column. It must be given the same widths.
    Row layRow(const std::vector<std::string>& texts, const std::vector<double>& widths, bool bold,
               double points = TableFont) const {
        Row r;
        r.bold = bold;
        r.points = points;
        for (std::size_t c = 0; c < widths.size(); ++c) {
            r.cells.push_back(wrap(c < texts.size() ? text(texts[c]) : QString(), points, bold,
                                   widths[c] - 2 * CellPad));
            r.lines = std::max(r.lines, int(r.cells.back().size()));
        }
        return r;
    }

    // Three lines take 3 * 9.2 + 2 * 1.8 = 31.2 points. The padding counts once for each part of a
    // split row.
    static double rowHeight(int lines) { return lines * LineHeight + 2 * RowPad; }

    // Lines [first, first + count) of a row at the cursor.
    void drawRow(const Row& r, const print::Table& t, const std::vector<double>& widths, int first, int count,
                 bool header) {
        const double h = rowHeight(count);
        // Steps are replayed in the order recorded, so the background goes in before the texts it
        // lies under.
        if (header)
            op({Op::Fill, QRectF(m_left, m_y, m_right - m_left, h), {}, 0, false, {}, QColor(225, 225, 225)});
        else if (r.marked)
            op({Op::Fill, QRectF(m_left, m_y, m_right - m_left, h), {}, 0, false, {}, QColor(248, 208, 208)});
        // The header is bold too, so it is ruled out here; what remains is the totals row, set off
        // by a thicker line above.
        if (r.bold && !header) op({Op::Line, QRectF(m_left, m_y, m_right - m_left, 0), {}, 0.6});
        double x = m_left;
        for (std::size_t c = 0; c < widths.size(); ++c) {
            const Qt::Alignment align =
                (t.columns[c].align == print::Align::Right && !header ? Qt::AlignRight : Qt::AlignLeft) |
                Qt::AlignTop;
            const QStringList& lines = r.cells[c];
            // Cells shorter than the row run out of lines early and leave the rest of their box
            // blank.
            for (int i = first; i < first + count && i < int(lines.size()); ++i)
                op({Op::Text,
                    QRectF(x + CellPad, m_y + RowPad + (i - first) * LineHeight, widths[c] - 2 * CellPad,
                           LineHeight),
                    lines[i], r.points, r.bold || header, align});
            x += widths[c];
        }
        m_y += h;
        op({Op::Line, QRectF(m_left, m_y, m_right - m_left, 0), {}, 0.3, false, {}, QColor(190, 190, 190)});
    }

    void table(const print::Section& s) {
        const print::Table& t = s.table;
        if (t.columns.empty()) return;
        const auto widths = columnWidths(t);
        std::vector<std::string> titles;
        for (const print::Column& c : t.columns)
            titles.push_back(c.title);
        const Row header = layRow(titles, widths, true, HeaderFont);
        std::vector<Row> rows;
        for (std::size_t i = 0; i < t.rows.size(); ++i) {
            rows.push_back(layRow(t.rows[i], widths, false));
            // The marks may be fewer than the rows; a row without one counts as unmarked.
            rows.back().marked = i < t.marked.size() && t.marked[i];
        }
        // The totals go in as the last row, so they take part in page breaks like any other.
        if (!t.totals.empty()) rows.push_back(layRow(t.totals, widths, true));
        const auto putHeader = [&] { drawRow(header, t, widths, 0, header.lines, true); };
        const double headerHeight = rowHeight(header.lines);
        // The header moves to a new page together with the first row rather than stand alone at
        // the foot of this one. A table without rows reserves one line.
        if (!fits(headerHeight + rowHeight(rows.empty() ? 1 : rows.front().lines))) newPage();
        putHeader();
        for (const Row& r : rows) {
            // Lines of this row already drawn; it outlasts a page break, so the row resumes where
            // it stopped.
            int first = 0;
            while (first < r.lines) {
                // Whole lines that fit above m_bottom after the padding: with 100 points left,
                // (100 - 3.6) / 9.2 = 10.48 gives 10.
                const int room = int((m_bottom - m_y - 2 * RowPad) / LineHeight);
                const int left = r.lines - first;
                // A row that fits a fresh page is never split.
                if (room < left && (rowHeight(left) <= bodyHeight() - headerHeight || room < 1)) {
                    continued(s, putHeader);
                    continue;
                }
                const int count = std::min(left, room);
                drawRow(r, t, widths, first, count, false);
                first += count;
                if (first < r.lines) continued(s, putHeader);
            }
        }
        m_y += 6;
    }

    // Starts the next page of a table, repeating the section's title, if it has one, in small type
    // and then the column header, which leaves the cursor where the rows go on.
    template <typename F> void continued(const print::Section& s, F&& putHeader) {
        newPage();
        if (!s.title.empty()) {
            op({Op::Text, QRectF(m_left, m_y, m_right - m_left, 12), text(s.title + " (ciąg dalszy)"), 8,
                true});
            m_y += 13;
        }
        putHeader();
    }

    void signatures(const std::vector<std::string>& list) {
        for (const std::string& caption : list) {
            const double width = 230, x = m_right - width;
            const QStringList lines = wrap(text(caption), 7.5, false, width);
            // Tests the blank space, the line and the caption together, so a page break cannot
            // part a caption from its line.
            if (!fits(34 + lines.size() * 10.0)) newPage();
            // Blank space above the line, left for the signature.
            m_y += 30;
            op({Op::Line, QRectF(x, m_y, width, 0), {}, 0.6});
            m_y += 2;
            for (const QString& line : lines) {
                op({Op::Text, QRectF(x, m_y, width, 10), line, 7.5, false, Qt::AlignHCenter | Qt::AlignTop});
                m_y += 10;
            }
        }
    }

    void section(const print::Section& s, std::size_t index) {
        // A cursor still at the top margin means that the page is empty, and a second break would
        // leave a blank sheet.
        if (s.newPage && m_y > Margin) newPage();
        if (!s.title.empty()) {
            // Asks for more than the title itself needs, so that it does not end up alone at the
            // foot of a page.
            if (!fits(60)) newPage();
            put(s.title, 11, true, m_right - m_left);
            m_y += 4;
        }
        fields(s.fields);
        // Figures are matched to sections by index; the list may be shorter than the sections, and
        // an entry without a draw function takes no space.
        if (index < m_figures.size() && m_figures[index].draw) {
            if (!fits(m_figures[index].height)) newPage();
            Op o;
            o.kind = Op::Figure;
            o.box = QRectF(m_left, m_y, m_right - m_left, m_figures[index].height);
            // Only the place and the index are recorded; the draw function itself runs in the
            // second pass.
            o.figure = index;
            op(o);
            m_y += m_figures[index].height;
        }
        table(s);
        for (const std::string& note : s.notes)
            put(note, 8, false, m_right - m_left);
        signatures(s.signatures);
        m_y += 12;
    }

    // The document, the figures and the device are not copied, so they must outlive the Layout.
    const print::Document& m_doc;
    const std::vector<PrintFigure>& m_figures;
    // Used only for measuring text; nothing is drawn on it from here.
    QPaintDevice* m_device;
    double m_width = 0, m_height = 0, m_left = 0, m_right = 0, m_bottom = 0, m_y = 0;
    std::vector<std::vector<Op>> m_pages;

  public:
    double width() const { return m_width; }
    double height() const { return m_height; }
};

} // namespace pdf_printer
} // namespace

using namespace pdf_printer;

// For 9 points the font is set to 2.16. At 300 dots an inch that measures 9 units, and the
// painter's scale of 300 / 72 makes it 37.5 dots, which is 9/72 inch. This holds only on a device
// of that resolution and under that scale.
QFont PrintFont(double points, bool bold) {
    QFont f(QStringLiteral("DejaVu Sans"));
    // The writer turns points into its dots and the painter's scale does it again: a font of
    // points * 72 / Dpi is points high on the page, and its metrics are in points.
    f.setPointSizeF(points * 72.0 / Dpi);
    f.setBold(bold);
    return f;
}

QByteArray PrintPdf(const print::Document& document, const std::vector<PrintFigure>& figures) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageOrientation(document.landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    // Without margins of its own the writer's origin is the corner of the sheet, which the
    // layout's coordinates count from.
    writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
    writer.setResolution(int(Dpi));
    writer.setTitle(text(document.title));
    writer.setCreator(text(document.creator));
    QPainter painter(&writer);
    painter.scale(Dpi / 72.0, Dpi / 72.0);
    // Comes after setResolution(), because the font metrics depend on the writer's resolution.
    Layout layout(document, figures, &writer);
    const auto pages = layout.pages();
    for (std::size_t page = 0; page < pages.size(); ++page) {
        // The painter already stands on the first page when it begins, so a break is needed only
        // before the later ones.
        if (page > 0) writer.newPage();
        for (const Op& o : pages[page]) {
            switch (o.kind) {
            case Op::Text:
                painter.setFont(layout.font(o.points, o.bold));
                painter.setPen(o.colour);
                painter.drawText(o.box, int(o.align), o.text);
                break;
            case Op::Fill:
                painter.fillRect(o.box, o.colour);
                break;
            case Op::Line:
                painter.setPen(QPen(o.colour, o.points));
                painter.drawLine(o.box.topLeft(), o.box.topRight());
                break;
            case Op::Figure:
                // A figure's draw function may change the pen, font or transform; restoring them
                // keeps the scale right for the steps that follow.
                painter.save();
                figures[o.figure].draw(painter, o.box);
                painter.restore();
                break;
            }
        }
        // Pen and font are set anew, since the last step on the page may have left others.
        painter.setPen(Qt::black);
        painter.setFont(layout.font(7, false));
        const QRectF foot(Margin, layout.height() - Margin - 10, layout.width() - 2 * Margin, 10);
        painter.drawText(foot, int(Qt::AlignLeft | Qt::AlignTop), text(document.title));
        painter.drawText(foot, int(Qt::AlignHCenter | Qt::AlignTop),
                         QStringLiteral("Strona %1 z %2").arg(page + 1).arg(pages.size()));
    }
    // Ending the painter finishes the PDF in the buffer, so it must happen before the bytes are
    // returned.
    painter.end();
    return bytes;
}
