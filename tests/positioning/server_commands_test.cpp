/*
 * Commands for the server and its answers pass through files in one folder, and these tests play
 * both ends. Posted commands gather in one file, from which a single take returns them in order
 * and leaves none behind; until then a command can still be withdrawn by its id. Answers go the
 * other way, one file per command id, removed once read. The command file is guarded by flock, and
 * a taker that finds it locked returns with nothing instead of waiting.
 */
#include "FileIo.h"
#include "ServerCommands.h"

#include "FileText.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
namespace server_commands_test {

namespace fs = std::filesystem;

ServerCommand command(const std::string& id, const std::string& kind, std::vector<std::string> args) {
    return {id, kind, std::move(args)};
}

std::vector<std::string> idsOf(const std::vector<ServerCommand>& commands) {
    std::vector<std::string> ids;
    for (const ServerCommand& c : commands)
        ids.push_back(c.id);
    return ids;
}

TEST(ServerCommands, CommandsAreTakenOnceInTheirOrderAndATakenOneCannotBeWithdrawn) {
    ScratchFolder folder{"server_commands"};
    // The length 5 counts A, blank, B, tab and the byte A3. A tab also parts the fields of a
    // command line, so this argument comes back whole only if it is escaped in the file.
    PostCommand(folder.path(),
                command("1-1", "zatwierdz", {std::string("A B\t\xA3", 5), "DEADBEEF00000001"}));
    PostCommand(folder.path(), command("1-2", "usun-bez-raportu", {"30"}));
    PostCommand(folder.path(), command("1-3", "odrzuc", {"WX1"}));
    EXPECT_TRUE(WithdrawCommand(folder.path(), "1-3"));
    const std::vector<ServerCommand> taken = TakeCommands(folder.path());
    ASSERT_EQ(idsOf(taken), (std::vector<std::string>{"1-1", "1-2"}));
    EXPECT_EQ(taken[0].args, (std::vector<std::string>{std::string("A B\t\xA3", 5), "DEADBEEF00000001"}));
    EXPECT_EQ(taken[1].kind, "usun-bez-raportu");
    EXPECT_TRUE(TakeCommands(folder.path()).empty());
    EXPECT_FALSE(WithdrawCommand(folder.path(), "1-1"));
}

TEST(ServerCommands, LinesThatAreNoCommandAreLeftOut) {
    ScratchFolder folder{"server_commands"};
    // An id names the answer's file: nothing but digits and '-' ever does.
    WriteFileAtomically(folder.path() / CommandFileName,
                        "../../etc\tzatwierdz\tWX1\n1-1\n\n1-2\tzatwierdz\tW%X\n1-3\todrzuc\tWX1\r\n", 0600);
    // The other lines fail for an id with dots and slashes, a missing kind, no text, and a % that
    // starts no valid escape. The \r at the end of the good line does no harm.
    EXPECT_EQ(idsOf(TakeCommands(folder.path())), std::vector<std::string>{"1-3"});
}

// The sessions' thread takes the commands: a command line that holds the file never makes it wait.
TEST(ServerCommands, AFileLockedByAnotherIsLeftForTheNextRound) {
    ScratchFolder folder{"server_commands"};
    PostCommand(folder.path(), command("1-1", "odrzuc", {"WX1"}));
    // flock locks belong to the open file, not to the process, so this second descriptor shuts out
    // TakeCommands just as another program would.
    const int fd = ::open((folder.path() / CommandFileName).c_str(), O_RDWR);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_TRUE(TakeCommands(folder.path()).empty());
    ::close(fd);
    // Closing the descriptor dropped the lock, and the earlier empty take has not lost the
    // command.
    EXPECT_EQ(idsOf(TakeCommands(folder.path())), std::vector<std::string>{"1-1"});
}

TEST(ServerCommands, AnAnswerIsReadOnceWithItsStatus) {
    ScratchFolder folder{"server_commands"};
    // No answer yet gives an empty result, so a caller can ask again later.
    EXPECT_FALSE(TakeCommandAnswer(folder.path(), "1-1"));
    WriteCommandAnswer(folder.path(), "1-1", {0, "Zatwierdzono.\nDruga linia."});
    const auto answer = TakeCommandAnswer(folder.path(), "1-1");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 0);
    EXPECT_EQ(answer->text, "Zatwierdzono.\nDruga linia.");
    EXPECT_FALSE(fs::exists(CommandAnswerPath(folder.path(), "1-1")));
    WriteCommandAnswer(folder.path(), "1-2", {1, "Nie."});
    EXPECT_EQ(TakeCommandAnswer(folder.path(), "1-2")->status, 1);
}

} // namespace server_commands_test
} // namespace
