#pragma once

#include "DeviceOptions.h"

#include <map>
#include <string>

// What answers a dialled number.
enum class CallKind { Device, Busy, NoCarrier, NoAnswer, NoDialtone, Error };

struct NumberSetting {
    CallKind kind = CallKind::Device;
    DeviceOptions device;
    long long dropAfter = -1; // bytes sent after the download request before the carrier drops (-1: never)
};

// The modems' answers per telephone number, from "NUMBER=KIND[,option[=value]...]".
class NumberPlan {
  public:
    // Adds one number ("*" stands for every number not named); an error text, empty when added.
    std::string Add(const std::string& text);
    // The setting of that number, else of "*", else a device with devicesim's defaults.
    const NumberSetting& For(const std::string& number) const;

  private:
    std::map<std::string, NumberSetting> m_numbers;
    NumberSetting m_device;
};

// The result text a modem answers for a call of that kind: "BUSY", "NO CARRIER", ...
const char* ResultText(CallKind kind);
