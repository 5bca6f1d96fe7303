#pragma once

#include <cstdint>
#include <string>

// A connection or a frame the server would not serve, as it is told to whoever watches the server.
struct DeviceRefusal {
    enum class Kind {
        OutsideNetworks, // a peer outside DozwoloneSieci, closed at accept
        OtherDevice,     // a known registration from another device than the one bound to it
        OverQuota,       // a new registration past its address's NowePojazdyNaGodzine
    };
    Kind kind = Kind::OutsideNetworks;
    std::string vehicle; // the registration (Windows-1250 bytes); empty for OutsideNetworks
    std::string address; // the peer's address ("127.0.0.2", "2001:db8::1")
    std::string detail;  // the err.txt line's text
    // err.txt got the line for this one: at most one a minute per address (per vehicle for another
    // device), so a flood writes a line a minute telling how many it stands for.
    bool logged = false;
    // OtherDevice: the device number the frame came from, and the one bound to the registration.
    std::string device;
    std::string bound;
};

struct RefusalCounts {
    std::uint64_t outside = 0;
    std::uint64_t otherDevice = 0;
    std::uint64_t overQuota = 0;
    bool operator==(const RefusalCounts&) const = default;
};
