/*
 * Shortens long values by bytes: 41 bytes become 40 and the ellipsis.
 */
#include "CutValue.h"

std::string CutValue(std::string_view value, std::string_view ellipsis) {
    if (value.size() <= QuotedValueLength) return std::string(value);
    std::string cut(value.substr(0, QuotedValueLength));
    cut += ellipsis;
    return cut;
}
