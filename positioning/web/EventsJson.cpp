/*
 * Builds the events' table in the reports' JSON form, then adds the query and the limit to the
 * same object.
 */
#include "EventsJson.h"

#include "EventTable.h"
#include "ReportJson.h"

#include <QJsonDocument>

QByteArray EventsJson(const std::string& vehicle, Instant from, Instant to,
                      const std::vector<FleetEvent>& events, bool cut) {
    QJsonObject answer = ReportObject(EventTable(events, true), "zdarzenia");
    answer.insert(QStringLiteral("pojazd"), QString::fromStdString(vehicle));
    answer.insert(QStringLiteral("od"), QString::fromStdString(UtcText(from)));
    answer.insert(QStringLiteral("do"), QString::fromStdString(UtcText(to)));
    // Taken as given: the list is neither counted nor shortened here, so the caller settles both.
    answer.insert(QStringLiteral("obciete"), cut);
    answer.insert(QStringLiteral("najwiecej"), qint64(MostWebEvents));
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}
