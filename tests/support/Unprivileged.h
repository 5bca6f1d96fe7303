#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

// While it lives, the process acts as the user nobody when the tests run as root, so the kernel
// checks file permissions as for any unprivileged user. Only the effective ids change: the real and
// saved ids stay root's, so the rights come back at the end. Run as another user, it changes nothing.
class Unprivileged {
  public:
    Unprivileged() {
        if (::geteuid() != 0) return;
        const int n = ::getgroups(0, nullptr);
        m_groups.resize(static_cast<std::size_t>(n > 0 ? n : 0));
        if (n > 0) ::getgroups(n, m_groups.data());
        if (::setgroups(0, nullptr) != 0 || ::setegid(gid()) != 0 || ::seteuid(uid()) != 0)
            throw std::runtime_error("cannot become nobody");
        m_switched = true;
    }
    ~Unprivileged() {
        if (!m_switched) return;
        [[maybe_unused]] const int u = ::seteuid(0);
        [[maybe_unused]] const int g = ::setegid(0);
        [[maybe_unused]] const int s = ::setgroups(m_groups.size(), m_groups.data());
    }
    Unprivileged(const Unprivileged&) = delete;
    Unprivileged& operator=(const Unprivileged&) = delete;

    static uid_t uid() {
        const passwd* pw = ::getpwnam("nobody");
        return pw ? pw->pw_uid : 65534;
    }
    static gid_t gid() {
        const passwd* pw = ::getpwnam("nobody");
        return pw ? pw->pw_gid : 65534;
    }

  private:
    std::vector<gid_t> m_groups;
    bool m_switched = false;
};
