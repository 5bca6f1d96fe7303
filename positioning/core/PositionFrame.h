#pragma once

#include "ByteConnection.h"
#include "VehicleRow.h"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

inline constexpr std::size_t PositionFrameSize = 128;

class PositionFrameError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Takes the raw (still escaped) frame off a fresh connection: 128 bytes, then single bytes until
// '$'. Throws PositionFrameError("nie doczekalismy sie pozycji") when the tenth extra byte has been
// read; a broken connection throws whatever the connection throws.
asio::awaitable<std::string> ReadPositionFrame(ByteConnection& connection);

// Fields of an unescaped frame of PositionFrameSize bytes (shorter frames throw std::out_of_range).
// The registration number: the table key and the base of the vehicle's file names.
std::string RegistrationNumber(std::string_view frame);
// Bytes 31-38 as they came, for the log lines that show them raw.
std::string RawRegistration(std::string_view frame);
// Bytes 23-30, sent back in the download request.
std::string DeviceNumber(std::string_view frame);

// Fills the frame's columns of row. Throws ConversionError when a BCD column of the frame holds a
// letter digit, and std::invalid_argument for a frame that is not 128 bytes; row is then left as it
// was before the call.
void DecodePosition(std::string_view frame, VehicleRow& row);
std::string FuelText(std::string_view frame);
std::string EngineText(std::string_view frame);
