// How the reader tells that a call has ended: by the carrier line (DCD) on a port with modem lines,
// by the modem's "NO CARRIER" text only on a port without them. A pseudo-terminal has no DCD, so the
// modem-line query is played by the test.
#include "ModemLine.h"
#include "ScratchFolder.h"
#include "SerialPorts.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {
namespace online_carrier_test {

using namespace std::chrono_literals;

const std::string NoCarrier = "\r\nNO CARRIER\r\n";

// The reader's end of a pseudo-terminal, opened as the reader opens its port, and the modem's end
// written by the test.
class CarrierTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "online_test";
            static char* argv[] = {name, nullptr};
            static QCoreApplication app(argc, argv);
        }
        char name[256];
        termios raw{};
        ::cfmakeraw(&raw);
        ASSERT_EQ(::openpty(&m_master, &m_slave, name, &raw, nullptr), 0);
        m_devices.set("COM1", name);
        m_port.emplace(m_devices, "COM1");
    }
    void TearDown() override {
        m_port.reset();
        ::close(m_master);
        ::close(m_slave);
    }
    void modemSends(const std::string& bytes) {
        ASSERT_EQ(::write(m_master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    ModemLine line(CarrierQuery carrier) {
        return ModemLine(m_port->port(), m_trace, m_stop, std::chrono::steady_clock::now() + 60s,
                         std::move(carrier));
    }
    // Connects, then takes in what the device sends, which ends in the modem's NO CARRIER text.
    std::string connectAndReceive(ModemLine& l, const std::string& data) {
        modemSends("\r\nCONNECT 9600\r\n");
        EXPECT_EQ(l.answer(2000ms), ModemAnswer::Connect);
        modemSends(data + NoCarrier);
        std::string got;
        for (int i = 0; i < 10 && got.size() < data.size() + NoCarrier.size() && !l.carrierLost(); ++i) {
            l.waitForInput(200ms);
            got += l.takeInput();
        }
        return got;
    }

    int m_master = -1;
    int m_slave = -1; // keeps the line up between the test's writes
    serialports::PortDevices m_devices;
    std::optional<serialports::ExclusivePort> m_port;
    Trace m_trace;
    std::atomic<bool> m_stop{false};
};

// DCD high since CONNECT: the text is the device's data, and only DCD going low ends the call.
TEST_F(CarrierTest, WithModemLinesTheCarrierTellsAndTheTextIsData) {
    std::atomic<bool> dcd{true};
    ModemLine l = line([&]() -> std::optional<bool> { return dcd.load(); });
    const std::string data = "page data";
    EXPECT_EQ(connectAndReceive(l, data), data + NoCarrier);
    EXPECT_FALSE(l.carrierLost());
    EXPECT_TRUE(l.dataMode());
    EXPECT_TRUE(l.isOpen());
    dcd = false;
    l.waitForInput(300ms);
    EXPECT_TRUE(l.carrierLost());
    EXPECT_FALSE(l.dataMode());
    EXPECT_FALSE(l.isOpen());
}

// After the drop the modem says NO CARRIER: that text is the modem's, not the device's.
TEST_F(CarrierTest, TheModemsTextAfterTheDropIsNotData) {
    std::atomic<bool> dcd{true};
    ModemLine l = line([&]() -> std::optional<bool> { return dcd.load(); });
    modemSends("\r\nCONNECT 9600\r\n");
    ASSERT_EQ(l.answer(2000ms), ModemAnswer::Connect);
    modemSends("first bytes");
    l.waitForInput(500ms);
    EXPECT_EQ(l.takeInput(), "first bytes");
    dcd = false;
    modemSends("last bytes" + NoCarrier);
    l.waitForInput(500ms);
    EXPECT_TRUE(l.carrierLost());
    EXPECT_EQ(l.takeInput(), "last bytes");
}

// No modem lines (the query fails), or DCD never high after CONNECT (a modem set to keep it low):
// the modem's NO CARRIER text at the end of what came ends the call.
TEST_F(CarrierTest, WithoutModemLinesTheTextTells) {
    const struct {
        const char* name;
        CarrierQuery carrier;
    } cases[] = {
        {"query fails", []() -> std::optional<bool> { return std::nullopt; }},
        {"DCD never high", []() -> std::optional<bool> { return false; }},
        {"no query", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModemLine l = line(c.carrier);
        EXPECT_EQ(connectAndReceive(l, "page data"), "page data");
        EXPECT_TRUE(l.carrierLost());
        EXPECT_FALSE(l.dataMode());
    }
}

TEST_F(CarrierTest, APseudoTerminalHasNoModemLines) {
    EXPECT_EQ(PortCarrier(m_port->port())(), std::nullopt);
}

} // namespace online_carrier_test
} // namespace
