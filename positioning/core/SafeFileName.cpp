#include "SafeFileName.h"

std::string SafeFileName(std::string_view name) {
    if (name == "." || name == "..") return "_";
    std::string safe(name);
    for (char& c : safe) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F || c == '/' || c == '\\') c = '_';
    }
    return safe;
}
