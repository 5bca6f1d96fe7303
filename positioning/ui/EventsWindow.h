#pragma once

#ifndef Q_MOC_RUN // moc cannot read the standard library's concepts
#include "EventEngine.h"
#endif

#include "EventList.h"

#include <QDialog>

#include <functional>

class MapView;
class TileLoader;

// "Zdarzenia": the server's events newest first beside a map; a double-click shows where it happened.
// The server does the work: the window hands it the operator's acknowledgements and draws what it
// answers.
class EventsWindow final : public QDialog {
    Q_OBJECT
  public:
    struct Server {
        // Asks the newest events; the answer comes to loaded().
        std::function<void()> reload;
        // Hands an acknowledgement on; the outcome comes to acknowledged().
        std::function<void(std::vector<qint64> ids, QString note)> acknowledge;
    };

    EventsWindow(Server server, QWidget* parent);

    EventList* list() const { return m_list; }
    MapView* map() const { return m_map; }
    void shareTiles(TileLoader* tiles, const QString& attribution);
    // Asks the server for the newest events again.
    void reload() { m_server.reload(); }

    // What the server answered and told, on the window's thread.
    void loaded(const std::vector<FleetEvent>& events, const QString& error);
    void changed(const std::vector<StoredEvent>& events);
    void acknowledged(const std::vector<qint64>& ids, Instant at, const QString& note, const QString& error);
    // The event on the map, marked.
    void showOnMap(qint64 id);
    bool isLoaded() const { return m_loaded; }

  private:
    Server m_server;
    EventList* m_list;
    MapView* m_map;
    std::map<qint64, FleetEvent> m_events;
    bool m_loaded = false;
};

// The list's row of an event: its local times, what it says, where.
EventListRow EventRowOf(const FleetEvent& event);
// How the list names the kinds.
std::vector<std::pair<QString, QString>> FleetEventKinds();
