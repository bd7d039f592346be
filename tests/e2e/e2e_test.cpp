// The whole system as a user drives it: a lab with one virtual reader, the
// manager's window, and scriptor as the PC/SC host. The user inserts a card,
// loads the example trace file, starts monitoring, lets the host run its
// script, stops, and ejects the card.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "CLab.h"
#include "FiveCommands.h"
#include "HostRun.h"
#include "MonitorFixture.h"
#include "res/resource.h"

using namespace zelvsc::test::monitor;

namespace {

const std::string kExamples = std::string(ZELVSC_SOURCE_DIR) + "/examples";

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The response APDUs of scriptor's output: the "< XX XX : meaning" lines.
std::vector<std::string> Responses(const std::string& output) {
    std::vector<std::string> responses;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("< ", 0) != 0) continue;
        std::size_t meaning = line.find(" : ");
        if (meaning != std::string::npos) responses.push_back(line.substr(2, meaning - 2));
    }
    return responses;
}

const char kCardPresence[] =
    "/usr/bin/python3 -c '\n"
    "import time\n"
    "from smartcard.System import readers\n"
    "from smartcard.Exceptions import NoCardException, CardConnectionException\n"
    "state = \"card\"\n"
    "for attempt in range(40):\n"
    "    try:\n"
    "        readers()[0].createConnection().connect()\n"
    "        state = \"card\"\n"
    "    except (NoCardException, CardConnectionException):\n"
    "        state = \"no card\"\n"
    "        break\n"
    "    time.sleep(0.05)\n"
    "print(state)'";

TEST(EndToEnd, AHostConsumesTheFiveRecordsOfAMonitoringRun) {
    CLab lab(1);
    ASSERT_TRUE(lab.IsReady());
    Manager m(Manager::RealReaders{});
    ASSERT_TRUE(m.Window().Started());
    ASSERT_EQ(m.Doc().GetReaders().GetCount(), 1u);
    ASSERT_EQ(m.History().front().rfind(u"ZelSmartCard driver found ! (Version: ", 0), 0u);
    const std::u16string reader = u"Zelnora Virtual Card Reader 0";

    {
        DialogAnswers answers([](CDialog& dialog) {
            SetItemText(dialog, IDC_ATR, u"3B 02 14 50");
            return IDOK;
        });
        ASSERT_TRUE(m.Command(ID_OPERATION_LOAD));
    }
    EXPECT_EQ(m.History().back(), u"Loading card in reader: " + reader + u" was successfuly!");

    ASSERT_TRUE(m.LoadFile(kExamples + "/five-commands.xml"));
    ASSERT_EQ(m.Statuses(), std::vector<std::u16string>(5, u"Data load"));
    ASSERT_TRUE(m.Command(ID_OPERATION_START));
    ASSERT_EQ(m.History().back(), u"Monitor start with success.");

    std::string output;
    ASSERT_EQ(RunHost(m, lab, "scriptor '" + kExamples + "/five-commands.scriptor'", &output), 0) << output;
    std::vector<std::string> expected;
    for (const zelvsc::test::e2e::ExampleCommand& command : zelvsc::test::e2e::FiveCommands())
        expected.push_back(command.response);
    EXPECT_EQ(Responses(output), expected) << output;
    EXPECT_TRUE(m.WaitUntil([&] { return m.Statuses() == std::vector<std::u16string>(5, u"Process"); }));

    ASSERT_TRUE(m.Command(ID_OPERATION_STOP));
    std::vector<std::u16string> history = m.History();
    ASSERT_GE(history.size(), 2u);
    EXPECT_EQ(history[history.size() - 2], u"Total commands executed 5");
    EXPECT_EQ(history.back(), u"Monitor stop with success.");
    EXPECT_EQ(m.Statuses(), std::vector<std::u16string>(5, u"Process"));

    ASSERT_TRUE(m.Command(ID_OPERATION_EJECT));
    EXPECT_EQ(m.History().back(), u"Eject card from reader: " + reader + u" was successfuly!");
    std::string presence;
    EXPECT_EQ(RunHost(m, lab, kCardPresence, &presence), 0) << presence;
    EXPECT_EQ(presence, "no card\n");

    // Without a card the eject request cannot reach one.
    ASSERT_TRUE(m.Command(ID_OPERATION_EJECT));
    EXPECT_EQ(m.History().back(), u"Error during eject card from reader: " + reader + u"!");
}

// The shipped example is exactly what the manager writes for its records.
TEST(EndToEnd, TheShippedTraceFileIsInTheManagersOwnForm) {
    EXPECT_EQ(ReadAll(kExamples + "/five-commands.xml"), zelvsc::test::e2e::FiveCommandsFileText());
}

}  // namespace
