#pragma once

// Files with the owner and mode a case needs, for the tests of how the writers treat them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

inline void PutFile(const std::filesystem::path& path, const std::string& bytes, mode_t mode, uid_t uid = 0,
                    gid_t gid = 0) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    ASSERT_EQ(::chown(path.c_str(), uid, gid), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// The name itself, a link not followed.
inline struct stat LstatOf(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}
