/*
 * Drives DeviceBindings directly, with no server or socket: the tests hand it device numbers,
 * addresses and times and read the state back. A vehicle's bound device comes from bind, seed or
 * accept; otherDevice puts a different one on the waiting list, from which accept or refuse takes
 * it. The later tests turn that state into text and parse it again, then load it from a scratch
 * folder as a server's start does. Times are passed in as arguments, so expected values can be
 * written as offsets from one fixed moment.
 */
#include "DeviceBindings.h"
#include "FileIo.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

namespace {
namespace device_bindings_test {

namespace fs = std::filesystem;
using Outcome = DeviceBindings::Decision::Outcome;

const DateTime t0 = DateTime::fromParts(2024, 5, 24, 10, 30, 0);
// Sixteen hexadecimal digits in upper case, the form in which the class gives numbers back; some
// tests pass the same number in lower case and still expect this one.
const std::string mine = "0012A4FF00003B01";
const std::string other = "DEADBEEF00000001";
const std::string third = "DEADBEEF00000002";

// Drops times, counts and addresses but keeps the order of waiting(), so a comparison checks both
// which devices wait and their order.
std::vector<std::string> waitingOf(const DeviceBindings& b) {
    std::vector<std::string> out;
    for (const WaitingDevice& w : b.waiting())
        out.push_back(w.vehicle + " " + w.device);
    return out;
}

TEST(DeviceBindings, AnotherDeviceWaitsUntilTheOperatorAcceptsOrRefusesIt) {
    DeviceBindings b;
    b.bind("WX1", mine, t0);
    EXPECT_EQ(b.otherDevice("WX1", other, "127.0.0.3", t0), DeviceBindings::Other::Waiting);
    EXPECT_EQ(b.otherDevice("WX1", other, "127.0.0.4", t0.addSeconds(60)), DeviceBindings::Other::Waiting);
    const std::vector<WaitingDevice> waiting = b.waiting();
    ASSERT_EQ(waiting.size(), 1u);
    // Two reports of one device make one entry: the first time stays t0, the last becomes t0 + 60
    // s, the count is 2 and the address is the latest.
    EXPECT_EQ(waiting[0], (WaitingDevice{"WX1", mine, other, t0, t0.addSeconds(60), 2, "127.0.0.4"}));

    // Accepted: bound from now on, off the list.
    const DeviceBindings::Decision accepted = b.accept("WX1", "", t0.addSeconds(120));
    EXPECT_EQ(accepted.outcome, Outcome::Done);
    EXPECT_EQ(accepted.device, other);
    EXPECT_EQ(*b.boundDevice("WX1"), other);
    EXPECT_TRUE(b.waiting().empty());
    // An empty device number means the one that waits; accepting it used up the entry, so a repeat
    // finds none.
    EXPECT_EQ(b.accept("WX1", "", t0).outcome, Outcome::NotWaiting);

    // The old unit now waits in its turn; refused, it stays out of the list for good.
    b.otherDevice("WX1", mine, "127.0.0.3", t0);
    EXPECT_EQ(b.refuse("WX1", "", t0).outcome, Outcome::Done);
    EXPECT_EQ(b.otherDevice("WX1", mine, "127.0.0.3", t0), DeviceBindings::Other::Refused);
    EXPECT_TRUE(b.waiting().empty());
    EXPECT_EQ(*b.boundDevice("WX1"), other);
    EXPECT_EQ(b.refuse("WX1", "", t0).outcome, Outcome::NotWaiting);
    // A device refused by mistake can still be accepted by its number.
    EXPECT_EQ(b.accept("WX1", "0012a4ff00003b01", t0).outcome, Outcome::Done);
    EXPECT_EQ(*b.boundDevice("WX1"), mine);
    // Accepting a refused device also lifts its refusal; otherwise the bound device would still be
    // counted among the refused.
    EXPECT_EQ(b.refused(), 0u);
}

TEST(DeviceBindings, SeveralDevicesOfOneVehicleMustBeNamed) {
    DeviceBindings b;
    b.bind("WX1", mine, t0);
    b.otherDevice("WX1", other, "a", t0);
    b.otherDevice("WX1", third, "a", t0);
    // With two devices waiting an empty number can't choose, so nothing is bound and both are
    // returned as candidates, in the order they came.
    const DeviceBindings::Decision ambiguous = b.accept("WX1", "", t0);
    EXPECT_EQ(ambiguous.outcome, Outcome::Ambiguous);
    EXPECT_EQ(ambiguous.candidates, (std::vector<std::string>{other, third}));
    EXPECT_EQ(b.accept("WX1", "12", t0).outcome, Outcome::BadDevice);
    EXPECT_EQ(b.refuse("WX1", third, t0).outcome, Outcome::Done);
    EXPECT_EQ(waitingOf(b), (std::vector<std::string>{"WX1 " + other}));
    // One device is left after the refusal above, so the empty number is enough again; the
    // candidates are filled in here too.
    EXPECT_EQ(b.refuse("WX1", "", t0).candidates, (std::vector<std::string>{other}));
    EXPECT_EQ(b.refused(), 2u);
}

TEST(DeviceBindings, TheListAndTheRefusedAreBoundedOldestFirst) {
    DeviceBindings b;
    // One device for each of MaxWaiting + 5 vehicles, a second apart: V0 to V4 must give way and
    // V5 is then the oldest still waiting.
    for (std::size_t i = 0; i < DeviceBindings::MaxWaiting + 5; ++i)
        b.otherDevice("V" + std::to_string(i), other, "a", t0.addSeconds(std::int64_t(i)));
    const std::vector<WaitingDevice> waiting = b.waiting();
    EXPECT_EQ(waiting.size(), DeviceBindings::MaxWaiting);
    EXPECT_EQ(b.refuse("V0", "", t0).outcome, Outcome::NotWaiting) << "the oldest went first";
    EXPECT_EQ(b.refuse("V5", "", t0).outcome, Outcome::Done);
}

TEST(DeviceBindings, SeedBindsTheRowsOfTheTableAndForgetTakesAVehicleWhole) {
    VehicleTable table;
    // Four cases for seed: WX1 is already bound, WX2 has a full number in lower case, WX3 has none
    // and WX4 is one digit short. Only WX2 gains a binding, hence the 1 below.
    for (const auto& [name, licencja] : std::vector<std::pair<std::string, std::string>>{
             {"WX1", mine}, {"WX2", "0012a4ff00003b02"}, {"WX3", ""}, {"WX4", "0012A4FF00003B0"}}) {
        VehicleRow r;
        r.NAZWA = name;
        r.LICENCJA = licencja;
        table.post(r);
    }
    DeviceBindings b;
    b.bind("WX1", other, t0); // kept: what the file says wins
    EXPECT_EQ(b.seed(table, t0), 1u);
    EXPECT_EQ(*b.boundDevice("WX1"), other);
    EXPECT_EQ(*b.boundDevice("WX2"), "0012A4FF00003B02");
    EXPECT_EQ(b.boundDevice("WX3"), nullptr);
    EXPECT_EQ(b.boundDevice("WX4"), nullptr);

    b.otherDevice("WX1", third, "a", t0);
    b.otherDevice("WX2", third, "a", t0);
    b.refuse("WX2", "", t0);
    // Taken after the refusal, so the rise checked below can come only from forget.
    const std::uint64_t before = b.changes();
    EXPECT_TRUE(b.forget("WX2"));
    EXPECT_GT(b.changes(), before);
    EXPECT_EQ(b.boundDevice("WX2"), nullptr);
    EXPECT_EQ(b.refused(), 0u);
    // WX1 waits for the same device number that WX2 refused, so this shows that forgetting goes by
    // vehicle and not by device.
    EXPECT_EQ(waitingOf(b), (std::vector<std::string>{"WX1 " + third}));
    EXPECT_FALSE(b.forget("WX2"));
}

TEST(DeviceBindings, TheFileReadsBackWhatItHoldsWhateverTheRegistration) {
    DeviceBindings b;
    const std::string odd =
        std::string("A B\t%\x7F\xA3\r\n", 9); // blank, tab, per cent, DEL, Ł, a line break
    b.bind(odd, mine, t0);
    b.bind("WX2", other, t0.addDays(1));
    b.otherDevice(odd, other, "::ffff:127.0.0.3", t0.addSeconds(5));
    b.otherDevice("WX2", third, "127.0.0.4", t0);
    b.refuse("WX2", "", t0.addSeconds(9));
    const std::string text = b.text();
    // Two bindings, one waiting and one refused device give four of these lines. The line break
    // inside the odd registration must be escaped: written raw, it would split its records and
    // raise the count.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << text;
    const DeviceBindings::Read read = DeviceBindings::parse(text);
    EXPECT_TRUE(read.problems.empty());
    EXPECT_EQ(read.bindings.text(), text);
    EXPECT_EQ(read.bindings.waiting(), b.waiting());
    EXPECT_EQ(*read.bindings.boundDevice(odd), mine);
}

TEST(DeviceBindings, DamagedLinesAreNamedAndTheRestIsRead) {
    const std::string file =
        "# opis\r\n"
        "powiazanie\tWX1\t0012A4FF00003B01\t2024-05-24 10:30:00\r\n"
        "powiazanie\tWX1\tDEADBEEF00000001\t2024-05-24 10:30:00\r\n"
        "powiazanie\tWX2\t0012A4FF\t2024-05-24 10:30:00\r\n"
        "powiazanie\tWX3\t0012A4FF00003B01\r\n"
        "oczekuje\tWX1\tDEADBEEF00000001\t2024-05-24 10:30:00\t2024-05-24 10:31:00\t0\ta\r\n"
        "cos\tWX4\r\n"
        "powiazanie\tW%2\t0012A4FF00003B01\t2024-05-24 10:30:00\r\n"
        "odrzucone\tWX5\tDEADBEEF00000001\t2024-02-31 10:30:00\r\n"
        "\r\n"
        "powiazanie\tWX6\t0012a4ff00003b01\t2024-05-24 10:30:00";
    const DeviceBindings::Read read = DeviceBindings::parse(file);
    EXPECT_EQ(read.problems,
              (std::vector<std::string>{
                  "wiersz 3: drugie powiązanie tego samego pojazdu", "wiersz 4: zły numer urządzenia",
                  "wiersz 5: zła liczba pól", "wiersz 6: złe pola oczekującego urządzenia",
                  "wiersz 7: nieznany rodzaj wiersza", "wiersz 8: zły numer pojazdu", "wiersz 9: zła data"}));
    // Of two bindings for one vehicle the first in the file holds.
    EXPECT_EQ(*read.bindings.boundDevice("WX1"), mine);
    EXPECT_EQ(*read.bindings.boundDevice("WX6"), mine);
    EXPECT_EQ(read.bindings.bindings(), 2u);
}

TEST(DeviceBindings, ADamagedFileIsSetAsideAtStartUpAndAMissingOneIsEmpty) {
    ScratchFolder folder{"device_bindings_test"};
    const DateTime now = DateTime::fromParts(2024, 5, 24, 10, 30, 0);
    const BindingsAtStartUp none = LoadBindingsAtStartUp(folder.path(), now);
    EXPECT_TRUE(none.note.empty());
    EXPECT_EQ(none.bindings.bindings(), 0u);

    const std::string damaged = "powiazanie\tWX1\t0012A4FF00003B01\t2024-05-24 10:30:00\r\nzepsute\r\n";
    WriteFileAtomically(DeviceBindingsPath(folder.path()), damaged);
    const BindingsAtStartUp read = LoadBindingsAtStartUp(folder.path(), now);
    EXPECT_NE(read.note.find("wiersz 2"), std::string::npos) << read.note;
    EXPECT_EQ(*read.bindings.boundDevice("WX1"), mine);
    // The name carries the start-up time passed in, 10:30:00 becoming 10-30-00, and the copy must
    // equal the damaged file byte for byte.
    const fs::path kept = folder.path() / "Urzadzenia.txt.2024-05-24_10-30-00.bad";
    ASSERT_TRUE(fs::exists(kept)) << read.note;
    EXPECT_EQ(ReadWholeFile(kept), damaged);
}

} // namespace device_bindings_test
} // namespace
