#pragma once

#include "DeviceOptions.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

// What the device sends in answer to bytes from the server.
struct DeviceAnswer {
    std::string bytes;           // to send, in this order
    bool hangUp = false;         // the device ends the link once they are sent
    bool leaveWithClose = false; // the bytes should reach the server together with the end of the link
};

// The device's side of the link, apart from any transport: the same device plays over TCP
// (devicesim) and over a modem line (modemsim).
class DeviceLink {
  public:
    DeviceLink(DeviceOptions options, std::string registration);

    // What the device sends as soon as the link is up: its position frame, escaped, or nothing.
    std::string Opening() const;
    // Takes bytes from the server in any pieces and answers every command they complete. Nothing
    // more is answered once the device has hung up.
    DeviceAnswer Receive(std::string_view bytes);

    const std::string& Registration() const { return m_registration; }
    // "AD:<device number in hex>", "AC:0037", "DC:0002", in the order received.
    const std::vector<std::string>& Commands() const { return m_commands; }
    bool DownloadRequested() const { return m_downloadRequested; }
    bool HungUp() const { return m_hungUp; }

  private:
    void answer(unsigned char command, const std::string& args, DeviceAnswer& out);
    std::string download() const;

    DeviceOptions m_opt;
    std::string m_registration;
    std::string m_raw; // received bytes not yet making a whole command
    std::vector<std::string> m_commands;
    std::map<int, int> m_repeats; // repeat answers sent per page
    bool m_downloadRequested = false;
    bool m_hungUp = false;
};

// A command of the server at the start of raw: 0xAD with the device number, 0xAC with a page
// number, 0xDC with 0xBA and the last page number, each byte after the command link-escaped. Takes
// it off raw and returns its command byte, its arguments unescaped in args; 0 while raw does not
// hold a whole command yet. Bytes that begin no command are dropped.
unsigned char TakeServerCommand(std::string& raw, std::string& args);
// A page number as the commands carry it: two bytes of four BCD digits.
int CommandPage(unsigned char high, unsigned char low);

std::string BuildPositionFrame(const DeviceOptions& options, const std::string& registration);
// The 256 data bytes of a page: (7 * page + i) mod 256, and with pairs the bytes AB CD 00 01 at 20,
// DC BA 00 01 at 100 and 150 and AB CD 1A 00 at 200 in their place.
std::string PageData(int page, bool pairs);
std::string PageBlock(int page, bool good, bool pairs = false);
