/*
 * Keeps the list of users in step with its file: refresh compares the file's present identity with
 * the last one seen and reads again only when they differ.
 */
#include "UserDirectory.h"

#include <sys/stat.h>

UserDirectory::UserDirectory(std::filesystem::path file) : m_file(std::move(file)) {}

UserDirectory::Identity UserDirectory::identity() const {
    struct stat st {};
    if (::stat(m_file.c_str(), &st) != 0) return {};
    return {true, st.st_dev, st.st_ino, st.st_size, (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
}

bool UserDirectory::refresh() {
    const Identity now = identity();
    // A missing file has the same identity as the initial m_seen, so m_read is what makes the
    // first call read.
    if (m_read && now == m_seen) return false;
    m_read = true;
    // Stored before reading, so a failed read is not repeated until the file changes.
    m_seen = now;
    try {
        m_users = ReadWebUsers(m_file);
        m_news = "użytkowników stron WWW: " + std::to_string(m_users.users.size()) + " (" + m_file.string() + ")";
        for (const std::string& problem : m_users.problems)
            m_news += "; " + problem;
        if (m_users.users.empty()) m_news += "; dodaj użytkownika poleceniem Beaconhall --www-uzytkownik NAZWA";
    } catch (const std::exception& e) {
        m_users = {};
        m_news = "nie można odczytać pliku użytkowników stron WWW, nikt się nie zaloguje: " + std::string(e.what());
    }
    return true;
}
