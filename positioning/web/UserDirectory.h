#pragma once

#include "WebUsers.h"

#include <filesystem>
#include <string>
#include <sys/types.h>

// The users file as a running server sees it: read again whenever it has changed on disk (another
// file renamed over it, a new size or time), so a user added, changed or removed from the command
// line counts within the interval it is looked at. A file that cannot be read lets nobody in.
class UserDirectory {
  public:
    explicit UserDirectory(std::filesystem::path file);

    // Reads the file again when it has changed; true when it was read (what `news` says then).
    bool refresh();
    const WebUserList& users() const { return m_users; }
    const std::filesystem::path& file() const { return m_file; }
    // What the last read found worth telling (Polish): the number of users, lines not taken, a
    // failure.
    const std::string& news() const { return m_news; }

  private:
    struct Identity {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        long long changedNs = 0;
        bool operator==(const Identity&) const = default;
    };
    Identity identity() const;

    std::filesystem::path m_file;
    Identity m_seen;
    bool m_read = false;
    WebUserList m_users;
    std::string m_news;
};
