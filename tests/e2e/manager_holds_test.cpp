// The manager's Start holds every reader: a zelvsc-replay started meanwhile
// is refused and names the manager's process; once the manager has stopped,
// the same replay runs. The real lab, the manager's window offscreen, and
// scriptor as the host.

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "CLab.h"
#include "HostRun.h"
#include "MonitorFixture.h"
#include "driver/CDriverCom.h"
#include "platform/utf.h"
#include "res/resource.h"

using namespace zelvsc::test::monitor;

namespace {

const std::string kExamples = std::string(ZELVSC_SOURCE_DIR) + "/examples";
const std::string kReplay = std::string(ZELVSC_BUILD_DIR) + "/bin/zelvsc-replay";

TEST(ManagerHolds, AReplayIsRefusedWhileTheManagerMonitorsAndRunsOnceItStopped) {
    CLab lab(2);
    ASSERT_TRUE(lab.IsReady());
    Manager m(Manager::RealReaders{});
    ASSERT_EQ(m.Doc().GetReaders().GetCount(), 2u);
    ASSERT_TRUE(m.LoadFile(kExamples + "/five-commands.xml"));
    ASSERT_TRUE(m.Command(ID_OPERATION_START));
    ASSERT_EQ(m.History().back(), u"Monitor start with success.");

    // Reader 1 is not the one the manager's list uses, but its Start holds
    // every reader.
    const std::string replay = "'" + kReplay + "' --reader 1 --timeout 20 '" + kExamples + "/five-commands.xml'";
    std::string output;
    EXPECT_EQ(RunHost(m, lab, "(" + replay + " >/dev/null)", &output), 2) << output;
    const std::string named =
        "zelvsc-replay: monitoring could not start on Zelnora Virtual Card Reader 1: test_e2e (pid " +
        std::to_string(::getpid()) + ") monitors it\n";
    EXPECT_EQ(output, named);

    // The manager's run is untouched: it ends as a run without a host does.
    ASSERT_TRUE(m.Command(ID_OPERATION_STOP));
    const std::vector<std::u16string> history = m.History();
    ASSERT_GE(history.size(), 2u);
    EXPECT_EQ(history[history.size() - 2], u"Total commands executed 0");
    EXPECT_EQ(history.back(), u"Monitor stop with success.");
    const std::string hosted = "cd \"$ZELVSC_ROOT\"; " + replay +
                               " 2>replay.log >/dev/null & pid=$!; "
                               "i=0; until grep -q '^zelvsc-replay: monitoring' replay.log; do "
                               "i=$((i+1)); [ $i -lt 200 ] || exit 3; sleep 0.05; done; "
                               "scriptor -r 'Zelnora Virtual Card Reader 1 01 00' '" +
                               kExamples + "/five-commands.scriptor' >/dev/null; wait $pid";
    EXPECT_EQ(RunHost(m, lab, hosted, &output), 0) << output;
}

// The other way round: while a replay monitors the manager's reader, the
// manager's Start is refused as the history gives it, and the message pane
// names the replay.
TEST(ManagerHolds, TheManagersStartIsRefusedWhileAReplayMonitorsItsReaderAndNamesIt) {
    CLab lab(1);
    ASSERT_TRUE(lab.IsReady());
    Manager m(Manager::RealReaders{});
    ASSERT_TRUE(m.LoadFile(kExamples + "/five-commands.xml"));
    std::string output;
    std::thread replay([&] {
        lab.Run("exec '" + kReplay + "' --reader 0 --timeout 3 '" + kExamples + "/five-commands.xml' >/dev/null",
                &output);
    });
    MonitorHolderReply holder;
    ASSERT_TRUE(m.WaitUntil([&] {
        CDriverCom com;
        return com.QueryMonitorHolder(0, &holder) == DriverOk && holder.pid != 0;
    }));
    ASSERT_TRUE(m.Command(ID_OPERATION_START));
    const std::vector<std::u16string> history = m.History();
    ASSERT_GE(history.size(), 2u);
    EXPECT_EQ(history[history.size() - 2], u"Nr. items inserted 0. Operation finish with error.");
    EXPECT_EQ(history.back(), u"Monitor start with error.");
    auto* bar = static_cast<CStatusBar*>(m.Frame().GetControlBar(AFX_IDW_STATUS_BAR));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(std::u16string(bar->GetPaneText(0).c_str()),
              u"Reader 0 is monitored by zelvsc-replay (pid " + zelvsc::Utf8ToUtf16(std::to_string(holder.pid)) + u")");
    replay.join();
}

}  // namespace
