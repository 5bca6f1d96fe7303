// The data-folder lock beside the single-instance guard: a copy holding the guard takes its data
// folder also when the runtime folder is that folder, and a second copy still stays off it.
#include "FolderLock.h"
#include "OneInstance.h"

#include "ScratchFolder.h"

#include <QObject>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {
namespace folder_lock_test {

TEST(FolderLock, ASecondCopyIsKeptOffAFolder) {
    ScratchFolder folder{"folder_lock"};
    FolderLock first, second;
    EXPECT_EQ(first.take(folder.path().string(), "Beaconhall"), FolderLock::Outcome::Taken);
    EXPECT_EQ(second.take(folder.path().string(), "Beaconhall"), FolderLock::Outcome::HeldByAnother);
    EXPECT_EQ(second.take(folder.path().string(), "Ringwarden"), FolderLock::Outcome::Taken)
        << "another program";
    first.release();
    EXPECT_EQ(second.take(folder.path().string(), "Beaconhall"), FolderLock::Outcome::Taken);
}

TEST(FolderLock, TheGuardsOwnFileWhenTheRuntimeFolderIsTheDataFolder) {
    ScratchFolder folder{"folder_lock_runtime"};
    ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", folder.path().c_str(), 1), 0);
    const std::string program = TOneInstance::runningExecutableFileName();
    QObject owner;
    TOneInstance guard(&owner);
    guard.check(QStringLiteral("Test"));
    ASSERT_TRUE(guard.ownsLock());
    FolderLock lock;
    EXPECT_EQ(lock.take(folder.path().string(), program), FolderLock::Outcome::Taken);
    FolderLock second;
    EXPECT_EQ(second.take(folder.path().string(), program), FolderLock::Outcome::HeldByAnother);
    QObject otherOwner;
    TOneInstance other(&otherOwner);
    other.check(QStringLiteral("Test"));
    EXPECT_FALSE(other.ownsLock());
}

} // namespace folder_lock_test
} // namespace
