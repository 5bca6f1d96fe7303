#include "TestPaths.h"
#include "Ports.h"
#include "supervisor_Fixture.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace {
namespace modemsim_test {

// The modem simulator as a real process, probed the way Ringwarden probes its ports.
class ModemSimTest : public ::testing::Test {
  protected:
    void SetUp() override { ensureCoreApp(); }
    void TearDown() override {
        sim.terminate();
        sim.waitForFinished(3000);
    }
    std::string start(const QStringList& args) {
        sim.start(QString::fromStdString(kestaBinaryDir() + "/tools/modemsim/modemsim"), args);
        if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(5000)) return {};
        return sim.readLine().trimmed().toStdString();
    }
    QProcess sim;
    PortDevices devices;
};

TEST_F(ModemSimTest, AnsweringSimulatorProbesAsModem) {
    const std::string device = start({});
    ASSERT_FALSE(device.empty());
    devices.set("COM1", device);
    EXPECT_EQ(ProbePort(devices, "COM1"), "M");
    EXPECT_EQ(ProbePort(devices, "COM1"), "M"); // the port is released after each probe
}

TEST_F(ModemSimTest, SilentSimulatorProbesAsFreePortWithoutModem) {
    const std::string device = start({QStringLiteral("--silent")});
    ASSERT_FALSE(device.empty());
    devices.set("COM1", device);
    EXPECT_EQ(ProbePort(devices, "COM1"), "W");
}

TEST_F(ModemSimTest, LinkNamesThePort) {
    ProgramFolder pf;
    const std::string link = pf.path("ttyMODEM");
    ASSERT_FALSE(start({QStringLiteral("--link"), QString::fromStdString(link)}).empty());
    devices.set("COM2", link);
    EXPECT_EQ(ProbePort(devices, "COM2"), "M");
    sim.terminate();
    ASSERT_TRUE(sim.waitForFinished(3000));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

TEST_F(ModemSimTest, LinkReplacesOnlyASymbolicLink) {
    ProgramFolder pf;
    // Another file at the name stays as it was, and the simulator does not start.
    const std::string file = pf.path("ttyMODEM");
    ProgramFolder::writeFile(file, "not a port");
    sim.start(QString::fromStdString(kestaBinaryDir() + "/tools/modemsim/modemsim"),
              {QStringLiteral("--link"), QString::fromStdString(file)});
    ASSERT_TRUE(sim.waitForFinished(5000));
    EXPECT_NE(sim.exitCode(), 0);
    EXPECT_EQ(ReadWholeFile(file), "not a port");

    // A link left by an earlier run is replaced.
    const std::string link = pf.path("ttyOLD");
    std::filesystem::create_symlink("/dev/nie-ma-takiego", link);
    const std::string device = start({QStringLiteral("--link"), QString::fromStdString(link)});
    ASSERT_FALSE(device.empty());
    EXPECT_EQ(std::filesystem::read_symlink(link), device);
    devices.set("COM1", link);
    EXPECT_EQ(ProbePort(devices, "COM1"), "M");
}

} // namespace modemsim_test
} // namespace
