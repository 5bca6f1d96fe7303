#pragma once

#include "DeviceLink.h"
#include "NumberPlan.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

struct ModemSettings {
    bool silent = false;                         // answers nothing at all
    std::chrono::milliseconds answerDelay{30};   // before every answer in command mode
    std::chrono::milliseconds connectDelay{200}; // before CONNECT and NO ANSWER
    NumberPlan numbers;
};

// One simulated GSM modem on the master side of a pseudo-terminal: AT commands in command mode,
// and once a device number is dialled, a vehicle device on the line until one side hangs up.
class Modem {
  public:
    using Report = std::function<void(const std::string& line)>;
    Modem(int index, int master, const ModemSettings& settings, const std::atomic<bool>& stop, Report report);
    ~Modem();
    Modem(const Modem&) = delete;
    Modem& operator=(const Modem&) = delete;

    // Serves the line until stop is set.
    void Run();

  private:
    struct Call;
    using Clock = std::chrono::steady_clock;

    void fromLine(std::string_view bytes);
    void command(const std::string& line);
    void dial(std::string number);
    void toDevice(std::string_view bytes);
    void fromDevice(const std::string& bytes);
    void escapeToCommandMode();
    void endCall(const std::string& how, bool noCarrier);
    void checkTimers();
    void lineClosed();
    void answer(const std::string& text, std::chrono::milliseconds delay);
    bool write(std::string_view bytes);
    bool nap(std::chrono::milliseconds d) const; // false when stopped meanwhile

    int m_index;
    int m_fd;
    const ModemSettings& m_settings;
    const std::atomic<bool>& m_stop;
    Report m_report;
    std::string m_line;           // command being typed
    std::unique_ptr<Call> m_call; // the call that is up, in data or command mode
    bool m_dataMode = false;
    std::string m_plus; // '+' held back as a possible escape
    Clock::time_point m_lastFromReader;
};
