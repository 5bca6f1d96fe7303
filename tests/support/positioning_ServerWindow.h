#pragma once

// A server window under test: its program folder made fresh in the temporary folder and made the
// current folder (a relative data folder is taken from there), removed afterwards; the window shown
// over it with the test's clock and operator, its sessions with the tests' short pauses.

#include "positioning_LoopbackProcess.h"
#include "positioning_QuickTiming.h"
#include "utestserver2.h"

#include <QTest>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

class ServerWindowFolder {
  public:
    explicit ServerWindowFolder(const std::string& name)
        : m_old(std::filesystem::current_path()),
          m_dir(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        std::filesystem::current_path(m_dir);
    }
    ~ServerWindowFolder() {
        std::filesystem::current_path(m_old);
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    ServerWindowFolder(const ServerWindowFolder&) = delete;
    ServerWindowFolder& operator=(const ServerWindowFolder&) = delete;

    const std::filesystem::path& path() const { return m_dir; }

    // serwer.ini with a port nobody listens on and no tiles; `more` follows (sections of its own).
    void writeSettings(const std::string& more = "") const {
        std::ofstream(m_dir / "serwer.ini") << "[Ustawienia]\r\nPort=" << freePort() << "\r\n[Mapa]\r\nKafelki=\r\n"
                                            << more;
    }

    std::unique_ptr<TfrmMain> showWindow(const Clock& clock, ServerOperator& op,
                                         const QStringList& arguments = {}) const {
        ServerSetup setup;
        setup.programFolder = m_dir;
        setup.clock = &clock;
        setup.op = &op;
        ShortenSessionTiming(setup.timing);
        auto w = std::make_unique<TfrmMain>(arguments, setup);
        w->show();
        if (!QTest::qWaitForWindowExposed(w.get())) qFatal("window not shown");
        QTest::qWait(20);
        return w;
    }

  private:
    std::filesystem::path m_old;
    std::filesystem::path m_dir;
};
