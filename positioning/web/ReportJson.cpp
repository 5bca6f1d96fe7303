/*
 * Turns a report table into a JSON object with its kind, columns, rows and totals. ReportObject
 * builds the object, and ReportJson serialises it compactly under the name of the table's own
 * kind. Row cells and totals both go through cellValue, so a total takes the same JSON form as a
 * cell holding the same type.
 */
#include "ReportJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
namespace report_json {
const char* typeName(ColumnType t) {
    switch (t) {
    case ColumnType::Text:
        return "tekst";
    case ColumnType::Number:
        return "liczba";
    case ColumnType::Moment:
        return "moment";
    case ColumnType::Date:
        return "data";
    case ColumnType::Span:
        return "czas";
    }
    return "";
}

QJsonValue cellValue(const ReportCell& cell) {
    struct Visit {
        QJsonValue operator()(std::monostate) const { return QJsonValue(); }
        QJsonValue operator()(const std::string& s) const { return QString::fromStdString(s); }
        QJsonValue operator()(double d) const { return d; }
        QJsonValue operator()(Instant t) const { return QString::fromStdString(UtcText(t)); }
        QJsonValue operator()(const DateTime& d) const { return QString::fromStdString(d.isoDate()); }
        QJsonValue operator()(Duration d) const {
            // duration_cast cuts toward zero, so a remaining part of a second is dropped.
            return qint64(std::chrono::duration_cast<std::chrono::seconds>(d).count());
        }
    };
    // Calls the overload for the alternative the cell holds; monostate gives a default QJsonValue,
    // which is null.
    return std::visit(Visit{}, cell);
}
} // namespace report_json
} // namespace

QByteArray ReportJson(const ReportTable& table) {
    return QJsonDocument(ReportObject(table, ReportKindName(table.kind))).toJson(QJsonDocument::Compact);
}

QJsonObject ReportObject(const ReportTable& table, std::string_view kind) {
    using namespace report_json;
    QJsonArray columns, totals, rows;
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
        columns.append(QJsonObject{{QStringLiteral("tytul"), QString::fromStdString(table.columns[c].title)},
                                   {QStringLiteral("typ"), QLatin1String(typeName(table.columns[c].type))}});
        // One total for each column, in column order, so entry c of the totals belongs under
        // column c. A column without a total must still add its null, or the later ones would
        // shift.
        totals.append(cellValue(table.total(c)));
    }
    for (const auto& row : table.rows) {
        QJsonArray cells;
        for (const ReportCell& cell : row)
            cells.append(cellValue(cell));
        rows.append(cells);
    }
    return QJsonObject{{QStringLiteral("rodzaj"), QString::fromUtf8(kind.data(), qsizetype(kind.size()))},
                       {QStringLiteral("kolumny"), columns},
                       {QStringLiteral("wiersze"), rows},
                       {QStringLiteral("razem"), totals}};
}
