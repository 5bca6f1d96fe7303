#pragma once

#include "IniFile.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <string>

// A QCoreApplication for tests whose units use timers or serial ports.
inline void ensureCoreApp() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "supervisor_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

// A program folder in a temporary directory, with Ringwarden.ini and a data folder.
class ProgramFolder {
  public:
    ProgramFolder() { std::filesystem::create_directories(data()); }

    std::string root() const { return m_dir.path().toStdString(); }
    std::string ini() const { return root() + "/Ringwarden.ini"; }
    std::string data() const { return root() + "/Data"; }
    std::string path(const std::string& relative) const { return root() + "/" + relative; }

    // Writes Ringwarden.ini; the data folder is named unless the text names its own.
    void writeIni(const std::string& text, bool nameDataFolder = true) const {
        std::string all = text;
        if (nameDataFolder) all = "[online]\r\ndestfolder=" + data() + "\r\n" + text;
        writeFile(ini(), all);
    }

    // A vehicle folder with a config.ini of these lines.
    void vehicle(const std::string& name, const std::string& config) const {
        std::filesystem::create_directories(data() + "/" + name);
        writeFile(data() + "/" + name + "/config.ini", config);
    }
    IniFile config(const std::string& name) const { return IniFile(data() + "/" + name + "/config.ini"); }

    static void writeFile(const std::string& file, const std::string& bytes) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    }

  private:
    QTemporaryDir m_dir;
};
