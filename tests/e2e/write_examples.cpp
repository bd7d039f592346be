// Writes examples/five-commands.xml and examples/five-commands.scriptor into
// the folder given as the only argument.

#include <cstdio>
#include <fstream>
#include <string>

#include "FiveCommands.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    std::string xml = zelvsc::test::e2e::FiveCommandsFileText();
    if (xml.empty()) return 1;
    std::ofstream(folder + "/five-commands.xml", std::ios::binary) << xml;
    std::ofstream script(folder + "/five-commands.scriptor", std::ios::binary);
    script << "#!/usr/bin/env scriptor\n"
              "# The host side of examples/five-commands.xml: five command APDUs.\n"
              "# While the manager monitors with that list, the virtual card answers\n"
              "# each command with the data of the next record.\n"
              "reset\n";
    for (const zelvsc::test::e2e::ExampleCommand& command : zelvsc::test::e2e::FiveCommands())
        script << "# " << command.description << "\n" << command.apdu << "\n";
    return script ? 0 : 1;
}
