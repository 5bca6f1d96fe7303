#include "FleetReportFiles.h"

#include "Cp1250.h"
#include "CsvWriter.h"
#include "FileIo.h"
#include "ReadHistory.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QTextLayout>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <vector>

namespace {

QString dateTimeText(const std::optional<DateTime>& t) {
    return t ? QString::fromStdString(t->isoDate() + " " + t->isoTime()) : QString();
}

QString sourceText(char source) {
    return source ? QString(QLatin1Char(source)) : QString();
}

QString daysText(const FleetReportRow& r) {
    return r.daysSince ? QString::number(*r.daysSince) : QString();
}

} // namespace

QString CommonFailureText(const FleetReportRow& row) {
    if (!row.commonFailure) return {};
    return QStringLiteral("%1 %2 (%3×)")
        .arg(*row.commonFailure)
        .arg(QString::fromStdString(AttemptMeaning(*row.commonFailure)))
        .arg(row.commonFailureCount);
}

std::string FleetReportCsv(const FleetReport& report) {
    csv::Writer csv;
    csv.row({"Auto", "Ostatni dobry odczyt", "Źródło", "Dni od odczytu", "Zaległy", "Próby 7 dni",
             "Nieudane 7 dni", "Próby 30 dni", "Nieudane 30 dni", "Najczęstszy błąd 30 dni", "Kod błędu",
             "Ile razy", "Pominięte wiersze historii"});
    for (const FleetReportRow& r : report.rows) {
        const bool failure = r.commonFailure.has_value();
        csv.row({
            NameFromCp1250(r.Auto).toStdString(),
            dateTimeText(r.lastGood).toStdString(),
            sourceText(r.source).toStdString(),
            daysText(r).toStdString(),
            r.overdue ? "tak" : "nie",
            std::to_string(r.attempts7),
            std::to_string(r.failures7),
            std::to_string(r.attempts30),
            std::to_string(r.failures30),
            failure ? AttemptMeaning(*r.commonFailure) : std::string(),
            failure ? std::to_string(*r.commonFailure) : std::string(),
            failure ? std::to_string(r.commonFailureCount) : std::string(),
            r.error.empty() ? std::to_string(r.damagedLines) : "historia nieczytelna",
        });
    }
    return csv.text();
}

namespace {

// The report's pages, drawn in points (1/72 inch) on A4 whatever the writer's resolution.
class ReportPages {
  public:
    explicit ReportPages(const FleetReport& report) : m_report(report) {}

    QByteArray draw() {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
        writer.setResolution(300);
        writer.setTitle(QStringLiteral("Raport odczytów rejestratorów"));
        writer.setCreator(QStringLiteral("KESTA - Ringwarden"));
        QPainter painter(&writer);
        m_painter = &painter;
        painter.scale(300.0 / 72.0, 300.0 / 72.0);
        layRows();
        const std::vector<std::size_t> starts = pageStarts();
        m_pageCount = int(starts.size());
        for (std::size_t page = 0; page < starts.size(); ++page) {
            if (page > 0) writer.newPage();
            double y = Top;
            if (page == 0) y = drawSummary(y);
            y = drawTableHeader(y);
            const std::size_t end = page + 1 < starts.size() ? starts[page + 1] : m_rows.size();
            for (std::size_t row = starts[page]; row < end; ++row) {
                drawRow(m_report.rows[row], m_rows[row], y);
                y += m_rows[row].height;
            }
            drawFooter(int(page) + 1);
        }
        painter.end();
        return bytes;
    }

  private:
    static constexpr double Left = 36, Right = 559, Top = 36, Bottom = 800;
    // A row of one line; each further line of a wrapped cell adds LineHeight.
    static constexpr double RowHeight = 11, LineHeight = 9, CellFont = 7.5;
    static constexpr double HeaderHeight = 22, ChartHeight = 110, SummaryHeight = 240;
    // Column widths, the last one takes the rest.
    static constexpr std::array<double, 10> Widths = {58, 90, 16, 22, 34, 30, 42, 32, 42, 157};
    // So that the tallest row still fits a page below the table's header.
    static constexpr int MaxLines = int((Bottom - Top - HeaderHeight - RowHeight) / LineHeight) + 1;

    // A row's cells, each as the lines it takes in its column.
    struct RowLayout {
        std::array<QStringList, Widths.size()> lines;
        double height = RowHeight;
    };

    void setFont(double points, bool bold = false) {
        QFont font(QStringLiteral("DejaVu Sans"));
        // The writer turns points into its dots and the painter's scale does it again: a font of
        // points * 72 / 300 is points high on the page, and its metrics are in points.
        font.setPointSizeF(points * 72.0 / 300.0);
        font.setBold(bold);
        m_painter->setFont(font);
    }

    // Long texts wrap rather than being cut: two vehicles whose names begin alike must not look
    // alike, and a failure keeps its count. Within a word wider than the column the line breaks
    // anywhere.
    QStringList wrapped(const QString& text, double width) const {
        QTextLayout layout(text, m_painter->font(), m_painter->device());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        QStringList lines;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            lines << text.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
        if (lines.size() > MaxLines) {
            const QFontMetricsF metrics(m_painter->font(), m_painter->device());
            lines = lines.mid(0, MaxLines);
            lines.back() = metrics.elidedText(lines.back() + QStringLiteral("…"), Qt::ElideRight, width);
        }
        return lines;
    }

    static std::array<QString, Widths.size()> cells(const FleetReportRow& r) {
        return {
            NameFromCp1250(r.Auto),
            dateTimeText(r.lastGood),
            sourceText(r.source),
            daysText(r),
            r.overdue ? QStringLiteral("tak") : QString(),
            QString::number(r.attempts7),
            QString::number(r.failures7),
            QString::number(r.attempts30),
            QString::number(r.failures30),
            r.error.empty() ? CommonFailureText(r) : QStringLiteral("historia nieczytelna"),
        };
    }

    void layRows() {
        setFont(CellFont);
        m_rows.clear();
        for (const FleetReportRow& r : m_report.rows) {
            RowLayout row;
            const auto texts = cells(r);
            qsizetype most = 1;
            for (std::size_t c = 0; c < Widths.size(); ++c) {
                row.lines[c] = wrapped(texts[c], Widths[c] - 4);
                most = std::max(most, row.lines[c].size());
            }
            row.height = RowHeight + double(most - 1) * LineHeight;
            m_rows.push_back(std::move(row));
        }
    }

    // The first row of each page; the first page below the summary.
    std::vector<std::size_t> pageStarts() const {
        std::vector<std::size_t> starts{0};
        double y = Top + SummaryHeight + HeaderHeight;
        for (std::size_t row = 0; row < m_rows.size(); ++row) {
            if (y + m_rows[row].height > Bottom) {
                starts.push_back(row);
                y = Top + HeaderHeight;
            }
            y += m_rows[row].height;
        }
        return starts;
    }

    double drawSummary(double y) {
        setFont(14, true);
        m_painter->drawText(QPointF(Left, y + 14), QStringLiteral("Raport odczytów rejestratorów"));
        setFont(9);
        m_painter->drawText(QPointF(Left, y + 32),
                            QStringLiteral("Sporządzono %1. Zaległy: więcej niż %2 dni od dobrego odczytu.")
                                .arg(QString::fromStdString(m_report.made.isoDate() + " " +
                                                            m_report.made.isoTime().substr(0, 5)))
                                .arg(m_report.thresholdDays));
        setFont(9, true);
        m_painter->drawText(QPointF(Left, y + 46), QStringLiteral("Pojazdów: %1, zaległych: %2.")
                                                       .arg(m_report.rows.size())
                                                       .arg(m_report.overdueCount()));
        drawChart(y + 62);
        return y + SummaryHeight;
    }

    void drawChart(double y) {
        setFont(10, true);
        m_painter->drawText(QPointF(Left, y + 10), QStringLiteral("Odczyty w ostatnich 30 dniach"));
        const double top = y + 22, height = ChartHeight, left = Left + 28, width = Right - left;
        int most = 1;
        for (const FleetReportDay& d : m_report.days)
            most = std::max({most, d.modem + d.gprs, d.failed});
        const double slot = width / double(m_report.days.size());
        const double scale = height / most;
        const QColor modem(46, 160, 67), gprs(52, 101, 164), failed(204, 0, 0);
        m_painter->setPen(Qt::NoPen);
        for (size_t i = 0; i < m_report.days.size(); ++i) {
            const FleetReportDay& d = m_report.days[i];
            const double x = left + i * slot + slot * 0.1, bar = slot * 0.4, base = top + height;
            m_painter->fillRect(QRectF(x, base - d.modem * scale, bar, d.modem * scale), modem);
            m_painter->fillRect(QRectF(x, base - (d.modem + d.gprs) * scale, bar, d.gprs * scale), gprs);
            m_painter->fillRect(QRectF(x + bar, base - d.failed * scale, bar, d.failed * scale), failed);
        }
        m_painter->setPen(QPen(Qt::black, 0.5));
        m_painter->drawLine(QPointF(left, top), QPointF(left, top + height));
        m_painter->drawLine(QPointF(left, top + height), QPointF(Right, top + height));
        setFont(7);
        m_painter->drawText(QRectF(Left, top - 4, 24, 10), Qt::AlignRight, QString::number(most));
        m_painter->drawText(QRectF(Left, top + height - 6, 24, 10), Qt::AlignRight, QStringLiteral("0"));
        for (size_t i = 0; i < m_report.days.size(); i += 5) {
            const DateTime& date = m_report.days[i].date;
            const QString label = QStringLiteral("%1.%2")
                                      .arg(date.day(), 2, 10, QLatin1Char('0'))
                                      .arg(date.month(), 2, 10, QLatin1Char('0'));
            m_painter->drawText(QRectF(left + i * slot - 10, top + height + 2, slot + 20, 10),
                                Qt::AlignHCenter, label);
        }
        double x = left;
        const double legend = top + height + 16;
        for (const auto& [color, text] : {std::pair{modem, QStringLiteral("dobre odczyty modemem")},
                                          std::pair{gprs, QStringLiteral("pobrania przez GPRS")},
                                          std::pair{failed, QStringLiteral("nieudane próby")}}) {
            m_painter->fillRect(QRectF(x, legend, 7, 7), color);
            m_painter->drawText(QPointF(x + 10, legend + 6.5), text);
            x += 20 + QFontMetricsF(m_painter->font(), m_painter->device()).horizontalAdvance(text);
        }
    }

    double drawTableHeader(double y) {
        static const char* const Titles[] = {"Auto",
                                             "Ostatni dobry odczyt",
                                             "Źr.",
                                             "Dni",
                                             "Zaległy",
                                             "Próby 7 dni",
                                             "Nieudane 7 dni",
                                             "Próby 30 dni",
                                             "Nieudane 30 dni",
                                             "Najczęstszy błąd (30 dni)"};
        setFont(7, true);
        m_painter->fillRect(QRectF(Left, y, Right - Left, HeaderHeight), QColor(225, 225, 225));
        double x = Left;
        for (size_t c = 0; c < Widths.size(); ++c) {
            m_painter->drawText(QRectF(x + 2, y, Widths[c] - 4, HeaderHeight),
                                Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap,
                                QString::fromUtf8(Titles[c]));
            x += Widths[c];
        }
        return y + HeaderHeight;
    }

    void drawRow(const FleetReportRow& r, const RowLayout& row, double y) {
        if (r.overdue) m_painter->fillRect(QRectF(Left, y, Right - Left, row.height), QColor(248, 208, 208));
        setFont(CellFont);
        double x = Left;
        for (std::size_t c = 0; c < Widths.size(); ++c) {
            for (qsizetype i = 0; i < row.lines[c].size(); ++i)
                m_painter->drawText(QRectF(x + 2, y + double(i) * LineHeight, Widths[c] - 4, RowHeight),
                                    Qt::AlignVCenter | Qt::AlignLeft, row.lines[c][i]);
            x += Widths[c];
        }
        m_painter->setPen(QPen(QColor(200, 200, 200), 0.3));
        m_painter->drawLine(QPointF(Left, y + row.height), QPointF(Right, y + row.height));
        m_painter->setPen(Qt::black);
    }

    void drawFooter(int page) {
        setFont(7);
        m_painter->drawText(QRectF(Left, Bottom + 10, Right - Left, 12), Qt::AlignHCenter,
                            QStringLiteral("Strona %1 z %2").arg(page).arg(m_pageCount));
    }

    const FleetReport& m_report;
    QPainter* m_painter = nullptr;
    std::vector<RowLayout> m_rows;
    int m_pageCount = 1;
};

} // namespace

QByteArray FleetReportPdf(const FleetReport& report) {
    return ReportPages(report).draw();
}

bool IsFleetReportFileName(const std::string& path) {
    const QString lower = QString::fromStdString(path).toLower();
    return lower.endsWith(QStringLiteral(".csv")) || lower.endsWith(QStringLiteral(".pdf"));
}

void WriteFleetReportFile(const FleetReport& report, const std::string& path) {
    const QString lower = QString::fromStdString(path).toLower();
    if (lower.endsWith(QStringLiteral(".csv"))) {
        WriteExportFile(path, FleetReportCsv(report));
    } else if (lower.endsWith(QStringLiteral(".pdf"))) {
        const QByteArray pdf = FleetReportPdf(report);
        WriteExportFile(path, std::string_view(pdf.constData(), size_t(pdf.size())));
    } else {
        throw std::runtime_error("Raport zapisuje się do pliku .csv albo .pdf: " + path);
    }
}
