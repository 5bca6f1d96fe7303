#pragma once

#include <QList>
#include <QObject>
#include <QRect>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class ColumnFitter;
class QCheckBox;
class QSplitter;
class QWidget;

// A window's layout as the operator left it, kept for the next start in a file of ours (okno.ini)
// beside the program's own settings, one section per window: its size and place, whether it was
// maximised, and what else the window hands over (splitters, the column widths the operator dragged,
// a sort, a tick box). Written at close and a moment after each change, so a program that is killed
// keeps it too. A window that would open off the screens is moved onto the nearest one. Without the
// file, or without the window's section, the window keeps the size and place it was made with.
class WindowLayout final : public QObject {
    Q_OBJECT
  public:
    WindowLayout(QWidget* window, std::filesystem::path file, std::string section);

    void keepSplitter(QSplitter* splitter, std::string key);
    void keepColumns(ColumnFitter* fitter, std::string key);
    void keepCheckBox(QCheckBox* box, std::string key);
    // Anything else: read gives the value to keep, apply takes the value kept. Call changed() when
    // it changes.
    void keepValue(std::string key, std::function<std::string()> read,
                   std::function<void(const std::string&)> apply);

    // Applies what the file keeps; false when it keeps nothing for this window (or cannot be read).
    bool restore();
    // Writes the layout now (when it differs from what was last written). Failures are told on
    // standard error: a layout is not worth a box.
    void save();
    // Saves a moment later; changes meanwhile make one write.
    void changed();

    // The frame rectangle moved so that its title strip lies on one of the screens' available
    // areas: unchanged when it does, else onto the nearest area, no larger than it.
    static QRect onScreens(QRect frame, const QList<QRect>& screens);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::vector<std::pair<std::string, std::string>> entries() const;

    QWidget* m_window;
    std::filesystem::path m_file;
    std::string m_section;
    struct Kept {
        std::string key;
        std::function<std::string()> read;
        std::function<void(const std::string&)> apply;
    };
    std::vector<Kept> m_kept;
    std::vector<std::pair<std::string, std::string>> m_written;
    QTimer m_later;
    bool m_restoring = false;
};
