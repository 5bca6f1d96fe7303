#pragma once

#include "EventList.h"

#include <QObject>

#include <functional>

class QTabWidget;
class RingwardenCore;

// The tab "Zdarzenia" of Ringwarden's window: the core's events newest first, the count of those
// waiting for an acknowledgement on the tab, "Potwierdź" with a note, and a double-click that opens
// the vehicle's read history.
class EventsTab final : public QObject {
    Q_OBJECT
  public:
    EventsTab(QTabWidget* tabs, RingwardenCore& core,
              std::function<void(const std::string& vehicle)> openHistory);

    EventList* list() const { return m_list; }
    // The list as the core holds it now.
    void refresh();

  private:
    QTabWidget* m_tabs;
    QWidget* m_page;
    RingwardenCore& m_core;
    EventList* m_list;
    std::function<void(const std::string&)> m_openHistory;
};
