#pragma once

#include "DateTime.h"
#include "VehicleTable.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// A vehicle that reported from another device than the one bound to its registration: its frames
// are not recorded until the operator decides.
struct WaitingDevice {
    std::string vehicle; // the registration, Windows-1250 bytes
    std::string bound;   // the device bound to it, 16 hex digits as LICENCJA shows them; empty: none
    std::string device;  // the other device
    DateTime firstSeen;
    DateTime lastSeen;
    long long reports = 0;
    std::string address; // of its last report

    bool operator==(const WaitingDevice&) const = default;
};
using WaitingSnapshot = std::shared_ptr<const std::vector<WaitingDevice>>;

// Which device each registration belongs to, the devices waiting for the operator's decision and
// those refused (Urzadzenia.txt in the data folder). Device numbers are 16 upper-case hex digits,
// the LICENCJA text of a frame. Only the holder of the table lock touches it.
class DeviceBindings {
  public:
    // Bounds against a stranger who invents device numbers: the oldest heard of goes first.
    static constexpr std::size_t MaxWaiting = 1000;
    static constexpr std::size_t MaxRefused = 1000;

    // The device bound to the vehicle; nullptr when none is.
    const std::string* boundDevice(std::string_view vehicle) const;
    void bind(const std::string& vehicle, const std::string& device, const DateTime& since);

    enum class Other { Waiting, Refused };
    // A report of the vehicle from another device: put on the list or counted there, unless the
    // operator refused that device before.
    Other otherDevice(const std::string& vehicle, const std::string& device, const std::string& address,
                      const DateTime& now);

    struct Decision {
        enum class Outcome { Done, NotWaiting, Ambiguous, BadDevice };
        Outcome outcome = Outcome::NotWaiting;
        std::string device;                  // the device decided on
        std::vector<std::string> candidates; // the devices waiting when one had to be named
    };
    // The operator accepts the device for the vehicle: it is bound from now on (its next report is
    // recorded) and the vehicle leaves the list. An empty device names the one waiting; a device
    // named may also be one refused before, or one not heard of yet (bound in advance).
    Decision accept(const std::string& vehicle, const std::string& device, const DateTime& now);
    // The operator refuses the device (empty: every device waiting for the vehicle): its reports stay
    // unrecorded and it does not come back to the list.
    Decision refuse(const std::string& vehicle, const std::string& device, const DateTime& now);
    // Everything of the vehicle goes (its row was removed). False when there was nothing.
    bool forget(const std::string& vehicle);
    // Binds each row that has no binding to the device of its LICENCJA; returns how many.
    std::size_t seed(const VehicleTable& table, const DateTime& now);

    // Sorted by vehicle, then device.
    std::vector<WaitingDevice> waiting() const;
    std::size_t bindings() const { return m_bound.size(); }
    std::size_t refused() const { return m_refused.size(); }
    // Counts every change of what the file holds.
    std::uint64_t changes() const { return m_changes; }

    // The file's bytes.
    std::string text() const;
    struct Read;
    // Reads the file's bytes; a line that cannot be read is named in problems and skipped.
    static Read parse(std::string_view bytes);

  private:
    struct Bound {
        std::string device;
        DateTime since;
    };
    using Key = std::pair<std::string, std::string>; // vehicle, device
    void changed() { ++m_changes; }
    void keepWithin(std::map<Key, WaitingDevice>& waiting);

    std::unordered_map<std::string, Bound> m_bound;
    std::map<Key, WaitingDevice> m_waiting;
    std::map<Key, DateTime> m_refused;
    std::uint64_t m_changes = 0;
};

struct DeviceBindings::Read {
    DeviceBindings bindings;
    std::vector<std::string> problems;
};

// Device numbers as the file, the list and the command line write them.
bool IsDeviceNumberText(std::string_view text);
// Upper case, so a number typed in lower case names the same device.
std::string DeviceNumberText(std::string_view text);

// The file in the data folder.
std::filesystem::path DeviceBindingsPath(const std::filesystem::path& dataFolder);

struct BindingsAtStartUp {
    DeviceBindings bindings;
    // For the operator when the file was not read whole (kept aside as .bad first); empty otherwise.
    std::string note;
};
// Reads the file at start-up: a missing file is an empty list, a damaged one is set aside before
// anything writes over it and its readable lines are kept.
BindingsAtStartUp LoadBindingsAtStartUp(const std::filesystem::path& dataFolder, const DateTime& now);
// Replaces the file (temporary file, fsync, rename). Throws std::runtime_error.
void SaveDeviceBindings(const DeviceBindings& bindings, const std::filesystem::path& dataFolder);
