// Load, Eject and Reader name through the manager's window, with the "Load
// card" dialog answered by the test, against a control device that keeps
// what it was sent.

#include <gtest/gtest.h>

#include "MonitorFixture.h"
#include "res/resource.h"
#include "vdriver/control_wire.h"

using namespace zelvsc::test::monitor;
using zelvsc::test::TempDeviceDir;

namespace {

struct AtrCase {
    const char* name;
    unsigned reader;
    std::u16string typed;
    std::vector<BYTE> sent;
};

void PrintTo(const AtrCase& c, std::ostream* os) { *os << c.name; }

class LoadCard : public ::testing::TestWithParam<AtrCase> {};

TEST_P(LoadCard, SendsTheReaderIndexAndTheParsedAtr) {
    const AtrCase& c = GetParam();
    TempStateRoot root;
    TempDeviceDir dir;
    ScriptedDevice device(dir.path(), {});
    Manager m(2);
    m.SelectReader(c.reader);
    DialogAnswers answers([&](CDialog& dialog) {
        SetItemText(dialog, IDC_ATR, c.typed);
        return IDOK;
    });
    ASSERT_TRUE(m.Command(ID_OPERATION_LOAD));
    EXPECT_EQ(answers.Count(), 1);
    auto calls = device.Calls(IOCTL_ZELVSC_LOAD_CARD);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].input, c.sent);
    CString expected;
    expected.Format(u"Loading card in reader: Zelnora Virtual Card Reader %d was successfuly!", c.reader);
    EXPECT_EQ(m.History().back(), expected);
}

INSTANTIATE_TEST_SUITE_P(Atr, LoadCard,
                         ::testing::Values(AtrCase{"ReaderOne", 1, u"3B 00", {0x01, 0, 0, 0, 0x3B, 0x00}},
                                           AtrCase{"OddDigitCount", 0, u"3B 8", {0, 0, 0, 0, 0x3B, 0x08}},
                                           AtrCase{"NoHexDigits", 0, u"XY", {0, 0, 0, 0, 0x00}}),
                         [](const ::testing::TestParamInfo<AtrCase>& info) { return std::string(info.param.name); });

class CardCommands : public ::testing::Test {
protected:
    TempStateRoot m_root;
    TempDeviceDir m_dir;
};

TEST_F(CardCommands, AnAtrWithoutDigitsSendsNothing) {
    ScriptedDevice device(m_dir.path(), {});
    Manager m(1);
    for (std::u16string typed : {u"", u"   "}) {
        DialogAnswers answers([&](CDialog& dialog) {
            SetItemText(dialog, IDC_ATR, typed);
            return IDOK;
        });
        ASSERT_TRUE(m.Command(ID_OPERATION_LOAD));
        EXPECT_EQ(m.History().back(), u"No ATR for card available !");
    }
    EXPECT_TRUE(device.Calls(IOCTL_ZELVSC_LOAD_CARD).empty());
}

TEST_F(CardCommands, ACancelledLoadLogsAndSendsNothing) {
    ScriptedDevice device(m_dir.path(), {});
    Manager m(1);
    const std::size_t before = m.History().size();
    DialogAnswers answers([](CDialog& dialog) {
        SetItemText(dialog, IDC_ATR, u"3B 00");
        return IDCANCEL;
    });
    ASSERT_TRUE(m.Command(ID_OPERATION_LOAD));
    EXPECT_EQ(answers.Count(), 1);
    EXPECT_EQ(m.History().size(), before);
    EXPECT_TRUE(device.Calls(IOCTL_ZELVSC_LOAD_CARD).empty());
}

TEST_F(CardCommands, LoadWithTheDriverAbsentReportsTheError) {
    Manager m(1);
    DialogAnswers answers([](CDialog& dialog) {
        SetItemText(dialog, IDC_ATR, u"3B 00");
        return IDOK;
    });
    ASSERT_TRUE(m.Command(ID_OPERATION_LOAD));
    EXPECT_EQ(m.History().front(), u"ZelSmartCard driver not found !");
    EXPECT_EQ(m.History().back(), u"Error during loading card in reader: Zelnora Virtual Card Reader 0!");
}

TEST_F(CardCommands, LoadWithoutASelectedReaderOpensNoDialog) {
    ScriptedDevice device(m_dir.path(), {});
    Manager m(1);
    m.Window().Tree()->GetTreeCtrl().SelectItem(nullptr);
    DialogAnswers answers([](CDialog&) { return IDOK; });
    ASSERT_TRUE(m.Command(ID_OPERATION_LOAD));
    EXPECT_EQ(answers.Count(), 0);
    EXPECT_EQ(m.History().back(), u"Please select the reader!");
}

TEST_F(CardCommands, AnEmptyVersionTextIsStillFound) {
    ScriptedDevice device(m_dir.path(), {}, u"");
    Manager m(1);
    ASSERT_FALSE(m.History().empty());
    EXPECT_EQ(m.History().front(), u"ZelSmartCard driver found ! (Version: )");
}

TEST_F(CardCommands, LoadRunsWhileMonitoring) {
    // The one report ends nothing: the read after it fails, so the worker
    // ends while monitoring stays on until Stop.
    ScriptedDevice device(m_dir.path(), {Report(1)});
    Manager m(1);
    m.Load({{1, {0x90, 0x00}}});
    ASSERT_TRUE(m.Command(ID_OPERATION_START));
    ASSERT_TRUE(m.Doc().IsMonitoring());
    DialogAnswers answers([](CDialog& dialog) {
        SetItemText(dialog, IDC_ATR, u"3B 00");
        return IDOK;
    });
    ASSERT_TRUE(m.Command(ID_OPERATION_LOAD));
    EXPECT_EQ(device.Calls(IOCTL_ZELVSC_LOAD_CARD).size(), 1u);
    ASSERT_TRUE(m.Command(ID_OPERATION_STOP));
}

TEST_F(CardCommands, ReaderNameOpensItsDialogAndLogsNothing) {
    Manager m(1);
    const std::size_t before = m.History().size();
    DialogAnswers answers([](CDialog& dialog) {
        SetItemText(dialog, IDC_VENDOR, u"V");
        return IDOK;
    });
    ASSERT_TRUE(m.Command(ID_OPERATION_READERNAME));
    EXPECT_EQ(answers.Count(), 1);
    EXPECT_EQ(m.History().size(), before);
}

}  // namespace
