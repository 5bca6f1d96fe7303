#pragma once

#include "DateTime.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// Readings of the devices' BCD numbers, coordinates and date-times. Byte runs are std::string_view
// of raw bytes. Failures throw ConversionError.

class ConversionError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The decimal separator used in number texts, written and read back. Starts as the one of the
// regional settings (localeconv() after setlocale(LC_NUMERIC, "")); tests set it.
char DecimalSeparator();
void SetDecimalSeparator(char separator);
// value with exactly `decimals` decimals and the current separator; independent of the C locale.
std::string FixedText(double value, int decimals);

int BcdByte(unsigned char b);
std::int64_t BcdNumber(std::string_view run, int first, int count);
std::string HexText(std::string_view run, int first, int count);
std::string TextFromBytes(std::string_view run8);
double SpeedFromBcd(std::string_view run3);
// Throws ConversionError("Domain check failure in JclMath") when minutes or seconds lie outside 0..60.
double DegreesFromDms(int degrees, int minutes, double seconds);
std::string LongitudeText(std::string_view b10to13, unsigned char b14);
std::string LatitudeText(std::string_view b14to17);
DateTime DeviceDate(unsigned char day, unsigned char month, unsigned char year);
DateTime DeviceDateTime(unsigned char hour, unsigned char minute, unsigned char day, unsigned char month,
                        unsigned char year);
DateTime LastSundayOfMarch(int year);
DateTime LastSundayOfOctober(int year);
DateTime ToLocalTime(DateTime deviceTime);
