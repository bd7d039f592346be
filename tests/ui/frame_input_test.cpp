// The main frame driven as a user drives it: keys and mouse on the real menu
// bar, menus and toolbar of the started manager, inside the application's own
// event loop (CWinApp::Run), offscreen.

#include <functional>
#include <memory>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <framework/app.h>

#include "res/resource.h"
#include "support/ManagerWindow.h"

namespace {

using zelvsc::test::FakeReader;
using zelvsc::test::ManagerWindow;
using zelvsc::test::Substitutes;

QMainWindow* MainWidget(ManagerWindow& window) { return static_cast<QMainWindow*>(window.Frame()->GetWidget()); }

// Waits (handling events) until cond holds, at most 3 s.
bool WaitFor(const std::function<bool()>& cond) {
    QElapsedTimer timer;
    timer.start();
    while (!cond()) {
        if (timer.elapsed() > 3000) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

QMenu* OpenPopup() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }

QAction* MenuAction(QMenu* menu, UINT id) {
    for (QAction* a : menu->actions())
        if (a->property("zelCommandId").toUInt() == id) return a;
    return nullptr;
}

// Runs the application's loop with steps queued into it; a loop still
// running after 10 s is ended with status 99.
int RunLoopWith(const std::function<void()>& steps) {
    QTimer::singleShot(0, steps);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(10000);
    return AfxGetApp()->Run();
}

void ShowAndActivate(ManagerWindow& window) {
    QMainWindow* main = MainWidget(window);
    main->show();
    main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    QApplication::setActiveWindow(main);
}

// Exit ends the application's loop with status 0 and the settings written
// at the end (a recent file known only in memory reaches the registry).
TEST(FrameInput, ExitFromTheMenuEndsCleanlyAndSavesTheSettings) {
    enum class Way { Mnemonics, MouseClicks };
    for (Way way : {Way::Mnemonics, Way::MouseClicks}) {
        SCOPED_TRACE(way == Way::Mnemonics ? "Alt+F, X" : "mouse");
        Substitutes substitutes({});
        ManagerWindow window;
        ASSERT_TRUE(window.Started());
        ShowAndActivate(window);
        CWinApp* app = AfxGetApp();
        const CString recent = way == Way::Mnemonics ? u"/tmp/exit-by-keys.xml" : u"/tmp/exit-by-mouse.xml";
        app->m_recentFiles.insert(app->m_recentFiles.begin(), recent);
        QMainWindow* main = MainWidget(window);

        bool exitReached = false;
        const int status = RunLoopWith([&] {
            QMenuBar* bar = main->menuBar();
            QAction* file = bar->actions().value(0);
            if (way == Way::Mnemonics) QTest::keyClick(main, Qt::Key_F, Qt::AltModifier);
            else QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(file).center());
            if (!WaitFor([] { return OpenPopup() && OpenPopup()->isVisible(); })) return;
            QMenu* menu = OpenPopup();
            QAction* exitItem = MenuAction(menu, ID_APP_EXIT);
            if (!exitItem) return;
            exitReached = true;
            if (way == Way::Mnemonics) QTest::keyClick(menu, Qt::Key_X);
            else QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(exitItem).center());
        });
        EXPECT_TRUE(exitReached);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(app->m_pMainWnd, nullptr);
        EXPECT_EQ(app->GetProfileString(u"Recent File List", u"File1"), recent);
    }
}

// Hovering a menu item or a toolbar button shows its prompt from the string
// table in the status bar's message pane; "Ready" comes back afterwards.
TEST(FrameInput, StatusBarShowsThePromptsAndReadyAfterwards) {
    Substitutes substitutes({});
    ManagerWindow window;
    ASSERT_TRUE(window.Started());
    ShowAndActivate(window);
    QMainWindow* main = MainWidget(window);
    CStatusBar& status = window.Frame()->m_wndStatusBar;
    // The message pane's text, while the pane shows.
    QLabel* pane = nullptr;
    for (QLabel* label : status.GetWidget()->findChildren<QLabel*>(QStringLiteral("zelPane")))
        if (label->property("zelIndex").toInt() == 0) pane = label;
    ASSERT_NE(pane, nullptr);
    auto message = [&] { return pane->isVisibleTo(main) ? status.GetPaneText(0) : CString(u"(hidden)"); };
    ASSERT_EQ(message(), u"Ready");

    // The menu: Alt+F opens File; the mouse on New, then on Print Setup.
    QTest::keyClick(main, Qt::Key_F, Qt::AltModifier);
    ASSERT_TRUE(WaitFor([] { return OpenPopup() && OpenPopup()->isVisible(); }));
    QMenu* menu = OpenPopup();
    QTest::mouseMove(menu, menu->actionGeometry(MenuAction(menu, ID_FILE_NEW)).center());
    EXPECT_TRUE(WaitFor([&] { return message() == u"Create a new document"; })) << message().ToUtf8();
    QTest::mouseMove(menu, menu->actionGeometry(MenuAction(menu, ID_FILE_PRINT_SETUP)).center());
    EXPECT_TRUE(WaitFor([&] { return message() == u"Change the printer and printing options"; }));
    QTest::keyClick(menu, Qt::Key_Escape);
    QTest::keyClick(main->menuBar(), Qt::Key_Escape);
    EXPECT_TRUE(WaitFor([&] { return !OpenPopup() && message() == u"Ready"; }));

    // The toolbar: the mouse on the About button, then away from the bar.
    auto* bar = qobject_cast<QToolBar*>(window.Frame()->m_wndToolBar.GetWidget());
    ASSERT_NE(bar, nullptr);
    QWidget* about = bar->widgetForAction(window.Frame()->GetCommandAction(ID_APP_ABOUT));
    ASSERT_NE(about, nullptr);
    QTest::mouseMove(about);
    EXPECT_TRUE(WaitFor([&] { return message() == u"Display program information, version number and copyright"; }))
        << message().ToUtf8();
    QTest::mouseMove(window.List()->GetWidget());
    EXPECT_TRUE(WaitFor([&] { return message() == u"Ready"; })) << message().ToUtf8();
}

// A greyed item shows its prompt as an enabled one does: under the mouse in
// a menu and on the toolbar, and when the keys move onto it. Choosing it
// does nothing. (Without command records, Save and Undo are greyed.)
TEST(FrameInput, DisabledItemsShowTheirPromptsToo) {
    Substitutes substitutes({});
    ManagerWindow window;
    ASSERT_TRUE(window.Started());
    ShowAndActivate(window);
    QMainWindow* main = MainWidget(window);
    CStatusBar& status = window.Frame()->m_wndStatusBar;
    auto message = [&] { return status.GetPaneText(0); };
    window.Frame()->OnUpdateCmdUI();
    QAction* save = window.Frame()->GetCommandAction(ID_FILE_SAVE);
    ASSERT_NE(save, nullptr);
    ASSERT_FALSE(save->isEnabled());

    QTest::keyClick(main, Qt::Key_F, Qt::AltModifier);
    ASSERT_TRUE(WaitFor([] { return OpenPopup() && OpenPopup()->isVisible(); }));
    QMenu* menu = OpenPopup();
    QAction* saveItem = MenuAction(menu, ID_FILE_SAVE);
    ASSERT_NE(saveItem, nullptr);
    ASSERT_FALSE(saveItem->isEnabled());
    QTest::mouseMove(menu, menu->actionGeometry(saveItem).center());
    EXPECT_TRUE(WaitFor([&] { return message() == u"Save the active document"; })) << message().ToUtf8();
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(saveItem).center());
    QApplication::processEvents();
    EXPECT_EQ(OpenPopup(), menu) << "a greyed item does not close the menu";
    QTest::keyClick(menu, Qt::Key_Escape);
    QTest::keyClick(main->menuBar(), Qt::Key_Escape);
    EXPECT_TRUE(WaitFor([&] { return !OpenPopup() && message() == u"Ready"; })) << message().ToUtf8();

    // The keys: Alt+E opens Edit, whose first item, Undo, is greyed.
    QTest::keyClick(main, Qt::Key_E, Qt::AltModifier);
    ASSERT_TRUE(WaitFor([] { return OpenPopup() && OpenPopup()->isVisible(); }));
    menu = OpenPopup();
    QAction* undo = MenuAction(menu, ID_EDIT_UNDO);
    ASSERT_NE(undo, nullptr);
    ASSERT_FALSE(undo->isEnabled());
    for (int i = 0; i < 8 && menu->activeAction() != undo; ++i) QTest::keyClick(menu, Qt::Key_Down);
    EXPECT_EQ(menu->activeAction(), undo);
    EXPECT_TRUE(WaitFor([&] { return message() == u"Undo the last action"; })) << message().ToUtf8();
    QTest::keyClick(menu, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(OpenPopup(), menu) << "Enter on a greyed item does nothing";
    QTest::keyClick(menu, Qt::Key_Escape);
    QTest::keyClick(main->menuBar(), Qt::Key_Escape);
    EXPECT_TRUE(WaitFor([&] { return !OpenPopup() && message() == u"Ready"; })) << message().ToUtf8();

    auto* bar = qobject_cast<QToolBar*>(window.Frame()->m_wndToolBar.GetWidget());
    ASSERT_NE(bar, nullptr);
    QWidget* saveButton = bar->widgetForAction(save);
    ASSERT_NE(saveButton, nullptr);
    ASSERT_FALSE(saveButton->isEnabled());
    QTest::mouseMove(saveButton);
    EXPECT_TRUE(WaitFor([&] { return message() == u"Save the active document"; })) << message().ToUtf8();
    QTest::mouseMove(window.List()->GetWidget());
    EXPECT_TRUE(WaitFor([&] { return message() == u"Ready"; })) << message().ToUtf8();
}

}  // namespace
