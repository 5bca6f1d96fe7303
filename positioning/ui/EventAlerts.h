#pragma once

#ifndef Q_MOC_RUN
#include "EventEngine.h"
#include "EventSettings.h"
#endif

#include <QObject>
#include <QString>

class QSystemTrayIcon;

// The tray icon of the server's window and its notices of new events of the kinds [Zdarzenia]
// Powiadomienia chooses, with a sound when Dzwiek=1. A burst of events is one notice.
class EventAlerts final : public QObject {
    Q_OBJECT
  public:
    EventAlerts(EventSettings settings, QObject* parent);

    // What changed: new events and vehicles leaving places are told.
    void told(const std::vector<StoredEvent>& events);
    // The last notice as it was shown, or would have been without a tray.
    const QString& lastTitle() const { return m_title; }
    const QString& lastText() const { return m_text; }
    int notices() const { return m_notices; }
    int sounds() const { return m_sounds; }
    QSystemTrayIcon* tray() const { return m_tray; }

  signals:
    // The operator clicked the icon or the notice.
    void openRequested();

  private:
    EventSettings m_settings;
    QSystemTrayIcon* m_tray = nullptr;
    QString m_title, m_text;
    int m_notices = 0;
    int m_sounds = 0;
};
