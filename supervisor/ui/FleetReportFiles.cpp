#include "FleetReportFiles.h"

#include "Cp1250.h"
#include "CsvWriter.h"
#include "FileIo.h"
#include "ReadHistory.h"

#include "PdfPrinter.h"

#include <QFontMetricsF>
#include <QPainter>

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

// The report's columns in points of the page's 523 between its margins: the names and the failures
// widest, so a long one wraps onto a line or two and stays whole.
constexpr std::array<std::pair<const char*, double>, 10> columns = {{{"Auto", 58},
                                                                    {"Ostatni dobry odczyt", 90},
                                                                    {"Źr.", 16},
                                                                    {"Dni", 22},
                                                                    {"Zaległy", 34},
                                                                    {"Próby 7 dni", 30},
                                                                    {"Nieudane 7 dni", 42},
                                                                    {"Próby 30 dni", 32},
                                                                    {"Nieudane 30 dni", 42},
                                                                    {"Najczęstszy błąd (30 dni)", 157}}};
constexpr double tableWidth = 523, chartHeight = 110, figureHeight = chartHeight + 62;

std::vector<std::string> pdfCells(const FleetReportRow& r) {
    const QString texts[] = {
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
    std::vector<std::string> out;
    for (const QString& t : texts)
        out.push_back(t.toStdString());
    return out;
}

// The reads of each of the last 30 days as bars: good ones by modem and by GPRS stacked, failed
// attempts beside them.
void drawChart(const FleetReport& report, QPainter& painter, const QRectF& area) {
    painter.setFont(PrintFont(10, true));
    painter.drawText(QPointF(area.left(), area.top() + 10), QStringLiteral("Odczyty w ostatnich 30 dniach"));
    const double top = area.top() + 22, height = chartHeight, left = area.left() + 28, width = area.right() - left;
    int most = 1;
    for (const FleetReportDay& d : report.days)
        most = std::max({most, d.modem + d.gprs, d.failed});
    const double slot = width / double(std::max<std::size_t>(1, report.days.size()));
    const double scale = height / most;
    const QColor modem(46, 160, 67), gprs(52, 101, 164), failed(204, 0, 0);
    painter.setPen(Qt::NoPen);
    for (std::size_t i = 0; i < report.days.size(); ++i) {
        const FleetReportDay& d = report.days[i];
        const double x = left + double(i) * slot + slot * 0.1, bar = slot * 0.4, base = top + height;
        painter.fillRect(QRectF(x, base - d.modem * scale, bar, d.modem * scale), modem);
        painter.fillRect(QRectF(x, base - (d.modem + d.gprs) * scale, bar, d.gprs * scale), gprs);
        painter.fillRect(QRectF(x + bar, base - d.failed * scale, bar, d.failed * scale), failed);
    }
    painter.setPen(QPen(Qt::black, 0.5));
    painter.drawLine(QPointF(left, top), QPointF(left, top + height));
    painter.drawLine(QPointF(left, top + height), QPointF(area.right(), top + height));
    painter.setFont(PrintFont(7));
    painter.drawText(QRectF(area.left(), top - 4, 24, 10), Qt::AlignRight, QString::number(most));
    painter.drawText(QRectF(area.left(), top + height - 6, 24, 10), Qt::AlignRight, QStringLiteral("0"));
    for (std::size_t i = 0; i < report.days.size(); i += 5) {
        const DateTime& date = report.days[i].date;
        const QString label =
            QStringLiteral("%1.%2").arg(date.day(), 2, 10, QLatin1Char('0')).arg(date.month(), 2, 10, QLatin1Char('0'));
        painter.drawText(QRectF(left + double(i) * slot - 10, top + height + 2, slot + 20, 10), Qt::AlignHCenter,
                         label);
    }
    double x = left;
    const double legend = top + height + 16;
    for (const auto& [color, text] : {std::pair{modem, QStringLiteral("dobre odczyty modemem")},
                                      std::pair{gprs, QStringLiteral("pobrania przez GPRS")},
                                      std::pair{failed, QStringLiteral("nieudane próby")}}) {
        painter.fillRect(QRectF(x, legend, 7, 7), color);
        painter.drawText(QPointF(x + 10, legend + 6.5), text);
        x += 20 + QFontMetricsF(painter.font(), painter.device()).horizontalAdvance(text);
    }
}

} // namespace

QByteArray FleetReportPdf(const FleetReport& report) {
    print::Document d;
    d.title = "Raport odczytów rejestratorów";
    d.creator = "KESTA - Ringwarden";
    d.lines = {QStringLiteral("Sporządzono %1. Zaległy: więcej niż %2 dni od dobrego odczytu.")
                   .arg(QString::fromStdString(report.made.isoDate() + " " + report.made.isoTime().substr(0, 5)))
                   .arg(report.thresholdDays)
                   .toStdString(),
               QStringLiteral("Pojazdów: %1, zaległych: %2.")
                   .arg(report.rows.size())
                   .arg(report.overdueCount())
                   .toStdString()};
    print::Section s;
    for (const auto& [title, width] : columns)
        s.table.columns.push_back({title, print::Align::Left, width / tableWidth, true});
    for (const FleetReportRow& r : report.rows) {
        s.table.rows.push_back(pdfCells(r));
        s.table.marked.push_back(r.overdue);
    }
    d.sections.push_back(std::move(s));
    return PrintPdf(d, {{figureHeight, [&report](QPainter& p, const QRectF& area) { drawChart(report, p, area); }}});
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
