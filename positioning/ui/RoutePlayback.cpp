/*
 * Plays a route by moving one time along it, and shows the point that belongs to that time. The
 * slider, the timer and outside callers all end in setTime, which updates the point, the slider
 * and the text and then emits moved. The points belong to the caller and are held by pointer, so
 * setRoute must be called again when they change.
 */
#include "RoutePlayback.h"

#include "RouteModel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <algorithm>

namespace {
namespace route_playback {
constexpr int tempos[] = {1, 10, 60};
constexpr int tickMs = 100;
} // namespace route_playback
} // namespace

using namespace route_playback;

RoutePlayback::RoutePlayback(QWidget* parent) : QWidget(parent) {
    m_play = new QPushButton(QStringLiteral("▶ Odtwórz"), this);
    m_play->setObjectName(QStringLiteral("btOdtworz"));
    m_play->setAutoDefault(false);
    m_tempo = new QComboBox(this);
    m_tempo->setObjectName(QStringLiteral("cbTempo"));
    for (const int t : tempos)
        m_tempo->addItem(QStringLiteral("%1×").arg(t), t);
    m_tempo->setCurrentIndex(2);
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setObjectName(QStringLiteral("slCzas"));
    // The slider counts seconds from the first point, so an arrow key moves a minute and a page
    // ten minutes.
    m_slider->setSingleStep(60);
    m_slider->setPageStep(600);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("lbOdtwarzanie"));
    // Room for a long text is reserved in advance, so the slider does not change width as the text
    // changes during playing.
    m_text->setMinimumWidth(
        m_text->fontMetrics().horizontalAdvance(QStringLiteral("2026-03-01 08:12:00 · 120 km/h "
                                                               "(Vmax 90) · Jan Kowalski-Nowak")));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_play);
    layout->addWidget(m_tempo);
    layout->addWidget(m_slider, 1);
    layout->addWidget(m_text);
    m_timer.setInterval(tickMs);
    connect(&m_timer, &QTimer::timeout, this, &RoutePlayback::tick);
    connect(m_play, &QPushButton::clicked, this, [this] { playing() ? pause() : play(); });
    connect(m_slider, &QSlider::valueChanged, this, &RoutePlayback::slid);
    setRoute(nullptr, {});
}

void RoutePlayback::setRoute(const std::vector<HistoryPoint>* points, DriverName driverName) {
    pause();
    // An empty route is kept as null, so wherever m_points is set, front() and back() exist.
    m_points = points && !points->empty() ? points : nullptr;
    m_driverName = std::move(driverName);
    m_start = m_points ? m_points->front().received : Instant{};
    const auto span =
        m_points ? std::chrono::duration_cast<std::chrono::seconds>(m_points->back().received - m_start)
                 : std::chrono::seconds(0);
    // A new range can change the slider's value and signal it; slid ignores that, and the time is
    // set once at the end.
    m_setting = true;
    m_slider->setRange(0, int(span.count()));
    m_slider->setValue(0);
    m_setting = false;
    for (QWidget* w : {static_cast<QWidget*>(m_slider), static_cast<QWidget*>(m_play)})
        w->setEnabled(m_points != nullptr);
    setTime(m_start);
}

Instant RoutePlayback::time() const {
    return m_time;
}

void RoutePlayback::setTime(Instant t) {
    if (m_points) t = std::clamp(t, m_start, m_points->back().received);
    m_time = t;
    m_shown = -1;
    if (m_points) {
        // The last point received at or before the time that has a position.
        auto it = std::upper_bound(m_points->begin(), m_points->end(), t,
                                   [](Instant at, const HistoryPoint& p) { return at < p.received; });
        // Starts at the last point received by then and walks back to one with both coordinates,
        // leaving -1 if there is none. With points at 08:00, 08:01 (no position) and 08:02, the
        // time 08:01:30 shows the first.
        for (auto i = it - m_points->begin() - 1; i >= 0 && m_shown < 0; --i)
            if ((*m_points)[std::size_t(i)].latitude && (*m_points)[std::size_t(i)].longitude)
                m_shown = int(i);
    }
    // Without this flag slid would answer the change and cut the time back to a whole second,
    // losing the fractions that slow playing adds up.
    m_setting = true;
    m_slider->setValue(int(std::chrono::duration_cast<std::chrono::seconds>(t - m_start).count()));
    m_setting = false;
    m_text->setText(shownText());
    // Sent even when the point is unchanged, and last, because listeners read shownPoint() and
    // shownText().
    emit moved(m_shown);
}

void RoutePlayback::slid(int seconds) {
    if (m_setting) return;
    setTime(m_start + std::chrono::seconds(seconds));
}

QString RoutePlayback::shownText() const {
    if (m_shown < 0) return m_points ? LocalTimeText(m_time) : QString();
    const HistoryPoint& p = (*m_points)[std::size_t(m_shown)];
    QString text = LocalTimeText(p.received).mid(11);
    if (p.speedKmh) text += QStringLiteral(" · %1 km/h").arg(*p.speedKmh, 0, 'f', 0);
    if (p.speedLimitKmh && *p.speedLimitKmh > 0) text += QStringLiteral(" (Vmax %1)").arg(*p.speedLimitKmh);
    if (!p.driver.empty())
        text += QStringLiteral(" · ") +
                (m_driverName ? m_driverName(p.driver) : QString::fromStdString(p.driver));
    return text;
}

void RoutePlayback::play() {
    if (!m_points) return;
    if (m_time >= m_points->back().received) setTime(m_start);
    // Restarted here so that the time spent paused is not played.
    m_elapsed.start();
    m_timer.start();
    m_play->setText(QStringLiteral("❚❚ Pauza"));
}

void RoutePlayback::pause() {
    m_timer.stop();
    m_play->setText(QStringLiteral("▶ Odtwórz"));
}

void RoutePlayback::setTempo(int times) {
    const int i = m_tempo->findData(times);
    if (i >= 0) m_tempo->setCurrentIndex(i);
}

void RoutePlayback::tick() {
    // By the clock, so a late timer does not slow the playing down.
    advance(m_elapsed.restart());
}

void RoutePlayback::advance(qint64 milliseconds) {
    if (!m_points) return;
    // A tick of 100 ms at 60× moves the route on by 6 s.
    const auto step = std::chrono::milliseconds(milliseconds * m_tempo->currentData().toInt());
    setTime(m_time + std::chrono::duration_cast<Instant::duration>(step));
    // setTime holds the time at the last receipt, so this is met exactly at the end, and a later
    // play() starts over.
    if (m_time >= m_points->back().received) pause();
}
