// The host's command beside each record, and zelvsc-replay's default ATR,
// with the real lab: scriptor as the host, the manager's window offscreen.

#include <gtest/gtest.h>

#include <fstream>

#include "CLab.h"
#include "FiveCommands.h"
#include "HostRun.h"
#include "MonitorFixture.h"
#include "res/resource.h"
#include "ui/CmdListView.h"

using namespace zelvsc::test::monitor;

namespace {

const std::string kExamples = std::string(ZELVSC_SOURCE_DIR) + "/examples";
const std::string kReplay = std::string(ZELVSC_BUILD_DIR) + "/bin/zelvsc-replay";

std::vector<std::u16string> Commands(Manager& m) {
    return zelvsc::test::ListRowTexts(m.Window().List()->GetListCtrl(), CCmdListView::ColCommand);
}

void LoadCard(Manager& m, const std::u16string& atr) {
    DialogAnswers answers([&](CDialog& dialog) {
        SetItemText(dialog, IDC_ATR, atr);
        return IDOK;
    });
    ASSERT_TRUE(m.Command(ID_OPERATION_LOAD));
    ASSERT_EQ(m.History().back(), u"Loading card in reader: Zelnora Virtual Card Reader 0 was successfuly!");
}

TEST(CommandColumn, EachRowShowsTheCommandScriptorSentForIt) {
    CLab lab(1);
    ASSERT_TRUE(lab.IsReady());
    Manager m(Manager::RealReaders{});
    ASSERT_EQ(m.Doc().GetReaders().GetCount(), 1u);
    LoadCard(m, u"3B 02 14 50");
    ASSERT_TRUE(m.LoadFile(kExamples + "/five-commands.xml"));
    EXPECT_EQ(Commands(m), std::vector<std::u16string>(5, u""));
    ASSERT_TRUE(m.Command(ID_OPERATION_START));
    ASSERT_EQ(m.History().back(), u"Monitor start with success.");

    std::string output;
    ASSERT_EQ(RunHost(m, lab, "scriptor '" + kExamples + "/five-commands.scriptor'", &output), 0) << output;
    std::vector<std::u16string> sent;
    for (const zelvsc::test::e2e::ExampleCommand& command : zelvsc::test::e2e::FiveCommands())
        sent.emplace_back(command.apdu, command.apdu + std::char_traits<char>::length(command.apdu));
    EXPECT_TRUE(m.WaitUntil([&] { return Commands(m) == sent; })) << output;
    EXPECT_EQ(m.Statuses(), std::vector<std::u16string>(5, u"Process"));
    ASSERT_TRUE(m.Command(ID_OPERATION_STOP));
    EXPECT_EQ(Commands(m), sent);

    // A new Start hands the records over again: not consumed in this run.
    ASSERT_TRUE(m.Command(ID_OPERATION_START));
    EXPECT_EQ(Commands(m), std::vector<std::u16string>(5, u""));
    ASSERT_TRUE(m.Command(ID_OPERATION_STOP));

    // Open shows the file's records with the column empty; New leaves no rows.
    const std::u16string five = u"" ZELVSC_SOURCE_DIR "/examples/five-commands.xml";
    ASSERT_TRUE(m.Doc().OpenCommandListFile(five.c_str()));
    ASSERT_EQ(m.Window().List()->GetListCtrl().GetItemCount(), 5);
    EXPECT_EQ(Commands(m), std::vector<std::u16string>(5, u""));
    ASSERT_TRUE(m.Command(ID_FILE_NEW));
    EXPECT_EQ(m.Window().List()->GetListCtrl().GetItemCount(), 0);
    EXPECT_EQ(m.Window().List()->GetListCtrl().GetColumnCount(), 6);
}

// Without --atr, zelvsc-replay inserts the ATR last typed in the manager's
// Load card dialog; the host sees it in the answer to its reset.
TEST(CommandColumn, ReplayInsertsTheAtrOfTheLoadCardDialog) {
    CLab lab(1);
    ASSERT_TRUE(lab.IsReady());
    {
        Manager m(Manager::RealReaders{});
        LoadCard(m, u"3B 02 14 51");
    }
    std::string output;
    const std::string command = "'" + kReplay + "' --timeout 20 --report json '" + kExamples +
                                "/five-commands.xml' 2>replay.log >/dev/null & pid=$!; "
                                "i=0; until grep -q '^zelvsc-replay: monitoring' replay.log; do "
                                "i=$((i+1)); [ $i -lt 200 ] || exit 3; sleep 0.05; done; "
                                "scriptor '" +
                                kExamples + "/five-commands.scriptor'; wait $pid";
    ASSERT_EQ(lab.Run("cd \"$ZELVSC_ROOT\"; " + command, &output), 0) << output;
    EXPECT_NE(output.find("< OK: 3B 02 14 51"), std::string::npos) << output;
}

}  // namespace
