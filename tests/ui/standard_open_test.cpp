// The framework's standard open, for a file named on the command line and a
// recent file: the file must exist and be a regular file, nothing of it is
// read, the driver is not asked, and the file goes to the top of the
// recent-file list. Recent files cannot be opened while monitoring runs.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <gtest/gtest.h>

#include <framework/app.h>

#include "zelvsc_test/TempDir.h"
#include "res/resource.h"
#include "support/ManagerWindow.h"

// The document's monitoring flag, set as a running monitoring sets it.
struct DocTestAccess {
    static bool& Monitoring(CZelVirtualSmartCardDoc& doc) { return doc.m_bMonitoring; }
};

namespace {

namespace fs = std::filesystem;
using zelvsc::test::ManagerWindow;
using zelvsc::test::Substitutes;

class StandardOpen : public ::testing::Test {
protected:
    StandardOpen() {
        dir = zelvsc::test::MakeTempDir("zelvsc-open.");
        trace = (dir / "five.xml").string();
        fs::copy_file(ZEL_EXAMPLE_TRACE, trace);
    }
    ~StandardOpen() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    fs::path dir;
    std::string trace;
};

TEST_F(StandardOpen, FileOnTheCommandLineIsCheckedNotReadAndBecomesRecent) {
    Substitutes substitutes({});
    ManagerWindow window({CString::FromUtf8(trace)});
    ASSERT_TRUE(window.Started());
    EXPECT_TRUE(window.Doc()->GetCommands().empty());
    EXPECT_EQ(window.List()->GetListCtrl().GetItemCount(), 0);
    EXPECT_TRUE(window.Doc()->GetHistory().empty());
    EXPECT_EQ(zelvsc::test::FakeDriverCom::Queries(), 0);
    EXPECT_EQ(window.Doc()->GetTitle(), u"Command manager");
    ASSERT_FALSE(AfxGetApp()->GetRecentFiles().empty());
    EXPECT_EQ(AfxGetApp()->GetRecentFiles().front(), CString::FromUtf8(trace));
}

// Missing files, folders and FIFOs fail the start at once (a FIFO must not
// block the open).
TEST_F(StandardOpen, WhatIsNoRegularFileEndsTheStart) {
    const std::string fifo = (dir / "fifo.xml").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {(dir / "missing.xml").string(), dir.string(), fifo}) {
        SCOPED_TRACE(path);
        Substitutes substitutes({});
        const auto start = std::chrono::steady_clock::now();
        ManagerWindow window({CString::FromUtf8(path)});
        EXPECT_FALSE(window.Started());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
}

// File > 1 after File > Open: the loaded records and the history stay, the
// driver is not asked again, and the file moves to the top of the list. A
// recent file that is gone is dropped from the list.
TEST_F(StandardOpen, RecentFileKeepsTheRecordsAndTheHistory) {
    const std::string other = (dir / "other.xml").string();
    std::ofstream(other) << "<ListCmd></ListCmd>";
    Substitutes substitutes({});
    ManagerWindow window;
    ASSERT_TRUE(window.Started());
    CZelVirtualSmartCardDoc* doc = window.Doc();
    ASSERT_TRUE(doc->OpenCommandListFile(CString::FromUtf8(trace).c_str()));
    ASSERT_EQ(doc->GetCommands().size(), 5u);
    const std::size_t historyRows = doc->GetHistory().size();
    const int queries = zelvsc::test::FakeDriverCom::Queries();
    CWinApp* app = AfxGetApp();
    app->m_recentFiles.clear();
    app->AddToRecentFileList(CString::FromUtf8(trace).c_str());
    app->AddToRecentFileList(CString::FromUtf8(other).c_str());

    CMainFrame* frame = window.Frame();
    frame->OnUpdateCmdUI();
    EXPECT_TRUE(frame->OnCommand(ID_FILE_MRU_FILE1 + 1));  // the trace, second in the list
    window.Pump();
    EXPECT_EQ(doc->GetCommands().size(), 5u);
    EXPECT_EQ(window.List()->GetListCtrl().GetItemCount(), 5);
    EXPECT_EQ(doc->GetHistory().size(), historyRows);
    EXPECT_EQ(zelvsc::test::FakeDriverCom::Queries(), queries);
    EXPECT_EQ(app->GetRecentFiles().front(), CString::FromUtf8(trace));

    fs::remove(other);
    frame->OnCommand(ID_FILE_MRU_FILE1 + 1);
    EXPECT_EQ(app->GetRecentFiles(), std::vector<CString>{CString::FromUtf8(trace)});
    EXPECT_EQ(doc->GetCommands().size(), 5u);
}

// While monitoring runs the recent files are greyed in the opened File menu
// and their command does nothing.
TEST_F(StandardOpen, RecentFilesAreDisabledWhileMonitoringRuns) {
    Substitutes substitutes({});
    ManagerWindow window;
    ASSERT_TRUE(window.Started());
    CZelVirtualSmartCardDoc* doc = window.Doc();
    ASSERT_TRUE(doc->OpenCommandListFile(CString::FromUtf8(trace).c_str()));
    AfxGetApp()->AddToRecentFileList(CString::FromUtf8(trace).c_str());
    QMenu* file = window.Frame()->GetWidget()->findChild<QMenuBar*>()->actions().value(0)->menu();
    ASSERT_NE(file, nullptr);
    auto recentItem = [&]() -> QAction* {
        emit file->aboutToShow();
        for (QAction* a : file->actions())
            if (a->property("zelRecent").toBool()) return a;
        return nullptr;
    };
    ASSERT_NE(recentItem(), nullptr);
    EXPECT_TRUE(recentItem()->isEnabled());

    DocTestAccess::Monitoring(*doc) = true;
    const CommandRecord* first = doc->GetCommand(0);
    EXPECT_FALSE(recentItem()->isEnabled());
    recentItem()->trigger();
    EXPECT_FALSE(window.Frame()->OnCommand(ID_FILE_MRU_FILE1));
    EXPECT_EQ(doc->GetCommand(0), first);
    DocTestAccess::Monitoring(*doc) = false;
    EXPECT_TRUE(recentItem()->isEnabled());
}

}  // namespace
