#pragma once

// A raw connection to an SQLite file, as another program would open it.

#include <sqlite3.h>

#include <filesystem>
#include <string>

class RawDb {
  public:
    explicit RawDb(const std::filesystem::path& file) { sqlite3_open(file.c_str(), &m_db); }
    ~RawDb() { sqlite3_close(m_db); }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    sqlite3* get() const { return m_db; }
    // The first column of the first row; empty when there is none or the statement fails.
    std::string text(const std::string& sql) const {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(m_db, sql.c_str(), -1, &s, nullptr);
        std::string value;
        if (s && sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0))
            value = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
        return value;
    }
    bool exec(const std::string& sql) const {
        return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }

  private:
    sqlite3* m_db = nullptr;
};
