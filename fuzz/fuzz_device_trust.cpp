// What device trust reads from outside its code: the administrator's DozwoloneSieci, a command line
// handed to the server in the data folder, and Urzadzenia.txt. The input's first line is the
// networks, the second the command, the rest the file.
#include "AllowedNetworks.h"
#include "DeviceBindings.h"
#include "ServerCommands.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

std::string_view lineOf(std::string_view& input) {
    const std::size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    return line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);

    // The networks in force read back as themselves, and what they admit is what they contain.
    const AllowedNetworks::Read networks = AllowedNetworks::parse(lineOf(input));
    const AllowedNetworks::Read again = AllowedNetworks::parse(networks.networks.text());
    check(again.bad.empty() && again.networks.text() == networks.networks.text());
    for (const char* peer : {"10.20.1.2", "::ffff:10.20.1.2", "2001:db8::1", "127.0.0.1"}) {
        const bool inside = networks.networks.insideText(peer);
        check(!inside || !networks.networks.open());
        check(again.networks.insideText(peer) == inside);
    }

    // A command read is written back to a line that reads as the same command.
    if (const auto command = ParseCommand(lineOf(input))) {
        const auto back = ParseCommand(CommandText(*command));
        check(back && back->id == command->id && back->kind == command->kind && back->args == command->args);
    }

    // What the file's readable lines hold is written again to a text that reads back unchanged.
    const DeviceBindings::Read read = DeviceBindings::parse(input);
    const std::string text = read.bindings.text();
    const DeviceBindings::Read reread = DeviceBindings::parse(text);
    check(reread.problems.empty());
    check(reread.bindings.text() == text);
    check(reread.bindings.waiting() == read.bindings.waiting());
    check(read.bindings.waiting().size() <= DeviceBindings::MaxWaiting);
    return 0;
}
