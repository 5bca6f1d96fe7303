// The link's byte escaping against a byte-at-a-time reading of its rules.
#include "LinkEscaping.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

constexpr char Escape = 0x1B;

void check(bool condition) {
    if (!condition) std::abort();
}

int codeValue(char code) {
    switch (code) {
    case 0x04:
        return 0x10;
    case Escape:
        return Escape;
    case 0x02:
        return 0x03;
    default:
        return -1;
    }
}

std::string slowUnescape(std::string_view in, bool keepLone) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != Escape) {
            out += in[i];
            continue;
        }
        const int value = i + 1 < in.size() ? codeValue(in[i + 1]) : -1;
        if (value >= 0) {
            out += static_cast<char>(value);
            ++i;
        } else if (keepLone) {
            out += in[i];
        } else {
            ++i; // the unknown code goes with it
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check(UnescapeText(bytes) == slowUnescape(bytes, true));
    check(UnescapeStream(bytes) == slowUnescape(bytes, false));

    const std::string escaped = EscapeText(bytes);
    check(escaped.find_first_of(std::string_view("\x10\x03", 2)) == std::string::npos);
    check(UnescapeText(escaped) == bytes);
    check(UnescapeStream(escaped) == bytes);
    return 0;
}
