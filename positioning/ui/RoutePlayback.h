#pragma once

#ifndef Q_MOC_RUN // moc cannot read the standard library's concepts
#include "HistoryRecord.h"
#endif

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

// A route played back: a slider over its time, a play button at 1x, 10x or 60x the clock, and what
// the vehicle reported at the time shown: the point received last at or before it (where it was
// last known to be), with its time, speed and driver.
class RoutePlayback final : public QWidget {
    Q_OBJECT
  public:
    using DriverName = std::function<QString(const std::string& identifier)>;

    explicit RoutePlayback(QWidget* parent = nullptr);
    // The points played, in order of receipt; they must outlive their playing.
    void setRoute(const std::vector<HistoryPoint>* points, DriverName driverName);
    void setTime(Instant t);
    Instant time() const;
    // The point shown at the time: the last received at or before it with a position; -1 for none.
    int shownPoint() const { return m_shown; }
    // "08:12:00 · 60 km/h (Vmax 90) · Jan Kowalski"
    QString shownText() const;
    bool playing() const { return m_timer.isActive(); }
    void play();
    void pause();
    // 1, 10 or 60 times the clock.
    void setTempo(int times);
    // As if so many milliseconds of the clock passed while playing.
    void advance(qint64 milliseconds);

  signals:
    void moved(int point);

  private:
    void slid(int seconds);
    void tick();

    const std::vector<HistoryPoint>* m_points = nullptr;
    DriverName m_driverName;
    Instant m_start{};
    // Within the second the slider shows.
    Instant m_time{};
    int m_shown = -1;
    bool m_setting = false;
    QSlider* m_slider;
    QPushButton* m_play;
    QComboBox* m_tempo;
    QLabel* m_text;
    QTimer m_timer;
    QElapsedTimer m_elapsed;
};
