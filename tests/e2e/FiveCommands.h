#pragma once
// The example run of examples/: five command records and the five command
// APDUs of the matching host script. Each record's data is the response
// APDU that the virtual card gives to the command of the same position.

#include <string>
#include <vector>

namespace zelvsc::test::e2e {

struct ExampleCommand {
    unsigned cmdId;
    const char* description;
    const char* apdu;      // what the host sends (scriptor's form)
    const char* response;  // the record's data, which the card answers
};

inline const std::vector<ExampleCommand>& FiveCommands() {
    static const std::vector<ExampleCommand> commands = {
        {1, "Select the master file", "00 A4 00 00 02 3F 00", "90 00"},
        {2, "Get data: serial number", "00 CA 01 01 04", "01 02 03 04 90 00"},
        {3, "Read binary: 5 bytes", "00 B0 00 00 05", "48 45 4C 4C 4F 90 00"},
        {4, "Verify PIN: wrong, 2 tries left", "00 20 00 01 04 31 32 33 34", "63 C2"},
        {5, "Get challenge: 8 bytes", "00 84 00 00 08", "11 22 33 44 55 66 77 88 90 00"},
    };
    return commands;
}

// The command-list file of the five records, in the form that the manager
// saves (written through the trace-file layer).
std::string FiveCommandsFileText();

}  // namespace zelvsc::test::e2e
