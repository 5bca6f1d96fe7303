#pragma once

#include "Catalog.h"
#include "DaySummaries.h"
#include "PlaceIndex.h"
#include "ReportTable.h"

#include <map>
#include <string>
#include <vector>

// What a report needs beyond the points: the rules and the office's catalog.
struct ReportContext {
    TripRules rules;
    PlaceIndex places;
    std::map<std::string, std::string> driverNames; // identifier -> name
    std::map<std::string, double> tankLitres;       // vehicle -> litres

    // From a store's catalog.
    static ReportContext From(HistoryCatalog& catalog, const TripRules& rules);
    // The name the office gives an identifier; an unknown one as it is.
    std::string driverName(const std::string& identifier) const;
};

// A report built one vehicle at a time, so only one vehicle's points are held at once.
class ReportBuilder {
  public:
    ReportBuilder(ReportKind kind, const ReportContext& context);

    void add(const std::string& vehicle, const std::vector<HistoryPoint>& points);
    ReportTable table() const;

  private:
    ReportKind m_kind;
    const ReportContext& m_context;
    ReportTable m_table;
    DaySummaries m_days;
};
