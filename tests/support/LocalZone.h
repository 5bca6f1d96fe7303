#pragma once

// The process's local time zone set for as long as the object lives, whatever the machine's, and
// the one before put back afterwards.

#include <cstdlib>
#include <ctime>
#include <string>

class LocalZone {
  public:
    explicit LocalZone(const char* zone) {
        if (const char* tz = std::getenv("TZ")) m_saved = tz;
        m_had = std::getenv("TZ") != nullptr;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~LocalZone() {
        if (m_had)
            ::setenv("TZ", m_saved.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

  private:
    std::string m_saved;
    bool m_had = false;
};
