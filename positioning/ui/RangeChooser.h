#pragma once

#ifndef Q_MOC_RUN // moc cannot read the standard library's concepts
#include "Clock.h"
#include "RouteRange.h"
#endif

#include <QObject>

#include <optional>
#include <utility>
#include <vector>

class QBoxLayout;
class QDateEdit;
class QLineEdit;
class QPushButton;
class QWidget;

// The boxes that choose a stretch of time, as the route and reports windows show them: a date from
// the calendar or typed and a time typed whole ("1605" or "16:05") for each end, and buttons for the
// quick ranges, which are worked out from the clock each time they are used.
class RangeChooser final : public QObject {
    Q_OBJECT
  public:
    RangeChooser(const Clock& clock, const std::vector<RouteRange::Kind>& quick, QWidget* parent);

    // "Od:" and "Do:" with their boxes; the quick buttons.
    void addTimesTo(QBoxLayout* layout);
    void addQuickTo(QBoxLayout* layout);

    // A range shown in the boxes; chosen ones are the dispatcher's (not an opening's default).
    void show(const RouteRange& range, bool chosen);
    const RouteRange& range() const { return m_range; }
    bool chosen() const { return m_chosen; }
    // A quick range worked out now into the boxes.
    void refresh();
    // The boxes' times as typed, or why they cannot be read; normalised, a time is written back in
    // its usual form (not while it is being typed). A typed range becomes the range.
    std::optional<std::pair<DateTime, DateTime>> typed(QString& problem, bool normalise);
    QDateEdit* fromDate() const { return m_from; }

  signals:
    // A quick button was pressed; the range is already in the boxes.
    void quickChosen();

  private:
    void fill();
    void edited();

    const Clock& m_clock;
    QWidget* m_parent;
    RouteRange m_range;
    bool m_chosen = false;
    bool m_filling = false;
    QDateEdit* m_from;
    QLineEdit* m_fromTime;
    QDateEdit* m_to;
    QLineEdit* m_toTime;
    std::vector<QPushButton*> m_quick;
};

// The button's text and object name of a quick range: "dziś", btDzis.
std::pair<const char*, const char*> QuickRangeButton(RouteRange::Kind kind);
