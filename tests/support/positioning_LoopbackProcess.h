#pragma once

// For tests and benchmarks that run the real server as a process and reach it on loopback.

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// A port below the kernel's range for outgoing connections: one from that range, free when asked,
// is soon the local end of some other test's connection, and the server started on it then finds
// it taken.
inline std::uint16_t freePort() {
    int lowestEphemeral = 32768;
    if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(f, "%d", &lowestEphemeral) != 1) lowestEphemeral = 32768;
        std::fclose(f);
    }
    const int lowest = 10000;
    const int span = lowestEphemeral - lowest;
    std::mt19937 random(std::random_device{}());
    asio::io_context io;
    for (int attempt = 0; span > 1000 && attempt < 200; ++attempt) {
        const auto port = static_cast<std::uint16_t>(lowest + int(random() % unsigned(span)));
        asio::ip::tcp::acceptor a(io);
        asio::error_code ec;
        a.open(asio::ip::tcp::v4(), ec);
        if (!ec) a.bind({asio::ip::tcp::v4(), port}, ec);
        if (!ec) return port;
    }
    asio::ip::tcp::acceptor a(io, {asio::ip::tcp::v4(), 0});
    return a.local_endpoint().port();
}

inline bool accepts(std::uint16_t port) {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    asio::error_code ec;
    s.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    return !ec;
}

// Starts args[0] with args in folder, without a display; standard output and error are appended to
// the given files. The folder is also the program's runtime folder, so its single-instance lock
// never meets that of a server running on this machine.
inline pid_t spawnInFolder(const std::vector<std::string>& args, const std::filesystem::path& folder,
                           const std::string& outputFile, const std::string& errorFile) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(folder.c_str()) != 0) ::_exit(127);
        ::chmod(folder.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        std::freopen(outputFile.c_str(), "a", stdout);
        std::freopen(errorFile.c_str(), "a", stderr);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}
