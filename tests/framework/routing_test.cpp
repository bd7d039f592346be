// Command routing through frame, active view, document and application,
// update handlers driving actions and toolbar buttons, the single-document
// template and the command line.
#include "test_app.h"

#include <framework/afxwin.h>

#include <QAction>
#include <QApplication>
#include <QHelpEvent>
#include <QMainWindow>
#include <QToolBar>
#include <QToolButton>
#include <QTimer>
#include <QToolTip>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The order of the ids matters: they count up from 40001, and the application answers 40001 to
// 40004. So CMD_NONE, at 40005, finds no handler on any level, and CMD_GATED, at 40006, is left to
// the document alone. A new id put in the middle would shift these roles.
enum : UINT { CMD_ALL = 40001, CMD_VIEWDOCAPP, CMD_DOCAPP, CMD_APP, CMD_NONE, CMD_GATED };

// Handlers, constructors and the application hook append here, so comparing the whole vector
// checks who ran, in which order, and that nobody else did. The vector outlives each test, which
// is why SetUp clears it.
std::vector<std::string>& Log() {
    static std::vector<std::string> log;
    return log;
}

class RouteDoc : public CDocument {
    DECLARE_DYNCREATE(RouteDoc)
public:
    RouteDoc() { Log().push_back("doc-ctor"); }
    // Logged before the base class runs, so the entry shows the call was made whatever the base
    // returns.
    BOOL OnNewDocument() override {
        Log().push_back("doc-new");
        return CDocument::OnNewDocument();
    }
    // Read by OnUpdateGated during an update pass. Setting it changes no action by itself; the
    // next pass carries it to the menu item and the button.
    bool gateOpen = false;
    void OnAll() { Log().push_back("doc"); }
    void OnViewDocApp() { Log().push_back("doc"); }
    void OnDocApp() { Log().push_back("doc"); }
    void OnGated() { Log().push_back("gated"); }
    void OnUpdateGated(CCmdUI* ui) { ui->Enable(gateOpen); }
    DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(RouteDoc, CDocument)
BEGIN_MESSAGE_MAP(RouteDoc, CDocument)
ON_COMMAND(CMD_ALL, &RouteDoc::OnAll)
ON_COMMAND(CMD_VIEWDOCAPP, &RouteDoc::OnViewDocApp)
ON_COMMAND(CMD_DOCAPP, &RouteDoc::OnDocApp)
ON_COMMAND(CMD_GATED, &RouteDoc::OnGated)
ON_UPDATE_COMMAND_UI(CMD_GATED, &RouteDoc::OnUpdateGated)
END_MESSAGE_MAP()

class RouteView : public CView {
    // The template is given only the runtime class, so the view, like the document and the frame,
    // must be creatable by name of class without arguments.
    DECLARE_DYNCREATE(RouteView)
public:
    void OnDraw(CDC*) override {}
    void OnAll() { Log().push_back("view"); }
    void OnViewDocApp() { Log().push_back("view"); }
    DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(RouteView, CView)
BEGIN_MESSAGE_MAP(RouteView, CView)
ON_COMMAND(CMD_ALL, &RouteView::OnAll)
ON_COMMAND(CMD_VIEWDOCAPP, &RouteView::OnViewDocApp)
END_MESSAGE_MAP()

class RouteFrame : public CFrameWnd {
    DECLARE_DYNCREATE(RouteFrame)
public:
    CToolBar m_wndToolBar;
    // The base class goes first because the toolbar needs an existing frame window as its parent.
    // A result of -1 makes the creation of the frame fail, so a missing toolbar resource shows up
    // in SetUp.
    int OnCreate(LPCREATESTRUCT lpcs) override {
        Log().push_back("frame-create");
        if (CFrameWnd::OnCreate(lpcs) == -1) return -1;
        if (!m_wndToolBar.CreateEx(this, TBSTYLE_FLAT, WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_TOOLTIPS) ||
            !m_wndToolBar.LoadToolBar(7000))
            return -1;
        return 0;
    }
    void OnAll() { Log().push_back("frame"); }
    DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(RouteFrame, CFrameWnd)
BEGIN_MESSAGE_MAP(RouteFrame, CFrameWnd)
ON_COMMAND(CMD_ALL, &RouteFrame::OnAll)
END_MESSAGE_MAP()

void RegisterRouteResources() {
    // The fields are told apart by position, so the empty second, fourth and fifth ones must keep
    // their newlines.
    AfxRegisterString(7000, u"RouteApp\n\nRoute\n\n\nRoute.Document\nRoute.Document");
    // The text before the newline becomes the status tip, the text after it the tool tip. CMD_NONE
    // gets no string on purpose of the test for missing tips.
    AfxRegisterString(CMD_ALL, u"Does it all\nAll");
    AfxRegisterMenu(7000, {{{0,
                             u"&Test",
                             MF_POPUP,
                             {{CMD_ALL, u"&All\tCtrl+A", 0, {}},
                              {CMD_NONE, u"&None", 0, {}},
                              {0, u"", MF_SEPARATOR, {}},
                              {CMD_GATED, u"&Gated", 0, {}}}}}});
    // ID_NEXT_PANE stands in neither the menu nor the toolbar below, so its action can be found
    // only if accelerators create actions too.
    AfxRegisterAccelerators(7000, {{FVIRTKEY | FCONTROL, 'A', CMD_ALL}, {FVIRTKEY, VK_F6, ID_NEXT_PANE}});
    AfxRegisterToolBar(7000, {16, 15, {CMD_ALL, ID_SEPARATOR, CMD_NONE, CMD_GATED}});
}

class RoutingTest : public ::testing::Test {
protected:
    // The resources come first because opening the document creates the frame, which loads toolbar
    // 7000 at once. The log is cleared before the opening, so each test starts with the entries of
    // that opening and clears them itself where they would disturb.
    void SetUp() override {
        RegisterRouteResources();
        Log().clear();
        TheTestApp().onCommand = [](UINT) { Log().push_back("app"); };
        tpl =
            new CSingleDocTemplate(7000, RUNTIME_CLASS(RouteDoc), RUNTIME_CLASS(RouteFrame), RUNTIME_CLASS(RouteView));
        TheTestApp().AddDocTemplate(tpl);
        doc = dynamic_cast<RouteDoc*>(tpl->OpenDocumentFile(nullptr, TRUE));
        ASSERT_NE(doc, nullptr);
        frame = dynamic_cast<RouteFrame*>(TheTestApp().m_pMainWnd);
        ASSERT_NE(frame, nullptr);
        // GetNextView returns the view at pos and moves pos on; the template made one view, so the
        // first is the one wanted.
        POSITION pos = doc->GetFirstViewPosition();
        view = dynamic_cast<RouteView*>(doc->GetNextView(pos));
        ASSERT_NE(view, nullptr);
    }
    void TearDown() override {
        // Some tests have closed the main window already, hence the check. The hook is removed
        // last because the application object outlives the fixture.
        if (TheTestApp().m_pMainWnd) TheTestApp().m_pMainWnd->SendMessage(WM_CLOSE);
        TheTestApp().onCommand = nullptr;
    }
    CSingleDocTemplate* tpl = nullptr;
    RouteDoc* doc = nullptr;
    RouteFrame* frame = nullptr;
    RouteView* view = nullptr;
};

TEST_F(RoutingTest, TemplateCreatesDocumentThenFrameThenNewDocument) {
    std::vector<std::string> expected = {"doc-ctor", "frame-create", "doc-new"};
    EXPECT_EQ(Log(), expected);
    EXPECT_EQ(view->GetDocument(), doc);
    EXPECT_EQ(view->GetParentFrame(), frame);
    EXPECT_EQ(frame->GetActiveView(), view);
    EXPECT_TRUE(frame->GetWidget()->isVisible());
    // New again reuses the one document and frame.
    Log().clear();
    // A null path asks for a new document. The lone "doc-new" entry shows that neither a document
    // nor a frame was constructed this time.
    EXPECT_EQ(tpl->OpenDocumentFile(nullptr, TRUE), doc);
    EXPECT_EQ(Log(), std::vector<std::string>{"doc-new"});
    EXPECT_EQ(TheTestApp().m_pMainWnd, frame);
}

TEST_F(RoutingTest, FirstHandlerAlongFrameViewDocumentApplicationRuns) {
    struct Case {
        UINT id;
        const char* who;
    };
    // Each id has handlers on fewer levels than the one before. CMD_VIEWDOCAPP, for example, could
    // be taken by view, document or application, yet the log must hold "view" alone: the route
    // ends at the first handler.
    for (Case c :
         {Case{CMD_ALL, "frame"}, Case{CMD_VIEWDOCAPP, "view"}, Case{CMD_DOCAPP, "doc"}, Case{CMD_APP, "app"}}) {
        Log().clear();
        EXPECT_TRUE(frame->OnCommand(c.id)) << c.id;
        EXPECT_EQ(Log(), std::vector<std::string>{c.who}) << c.id;
    }
    Log().clear();
    EXPECT_FALSE(frame->OnCommand(CMD_NONE));
    EXPECT_TRUE(Log().empty());
}

TEST_F(RoutingTest, WithoutActiveViewTheFramesDocumentStillHandles) {
    frame->SetActiveView(nullptr);
    Log().clear();
    EXPECT_TRUE(frame->OnCommand(CMD_VIEWDOCAPP));
    EXPECT_EQ(Log(), std::vector<std::string>{"doc"});
    // A destroyed active view leaves the route as well.
    frame->SetActiveView(view);
    // The view pointer must not be used after this; the checks below go through the frame and the
    // document instead.
    view->DestroyWindow();
    EXPECT_EQ(frame->GetActiveView(), nullptr);
    EXPECT_EQ(doc->GetFirstViewPosition(), nullptr);
    Log().clear();
    EXPECT_TRUE(frame->OnCommand(CMD_VIEWDOCAPP));
    EXPECT_EQ(Log(), std::vector<std::string>{"doc"});
}

TEST_F(RoutingTest, UpdateHandlersDriveMenuItemsAndToolbarButtons) {
    QAction* gated = frame->GetCommandAction(CMD_GATED);
    QAction* none = frame->GetCommandAction(CMD_NONE);
    QAction* all = frame->GetCommandAction(CMD_ALL);
    ASSERT_TRUE(gated && none && all);
    auto* tb = qobject_cast<QToolBar*>(frame->m_wndToolBar.GetWidget());
    ASSERT_NE(tb, nullptr);
    // The button is looked up by the menu's action, so finding one proves that menu and toolbar
    // share a single QAction and its enabled state.
    QWidget* gatedButton = tb->widgetForAction(gated);
    ASSERT_NE(gatedButton, nullptr);

    // Called by hand because no message loop runs here to do it when idle.
    frame->OnUpdateCmdUI();
    EXPECT_FALSE(gated->isEnabled());
    EXPECT_FALSE(gatedButton->isEnabled());
    EXPECT_FALSE(none->isEnabled()) << "no handler anywhere: greyed";
    EXPECT_TRUE(all->isEnabled()) << "a handler without update handler: enabled";
    Log().clear();
    // QAction::trigger does nothing on a disabled action, so the command never enters the route.
    gated->trigger();
    EXPECT_TRUE(Log().empty()) << "a disabled command does not run";

    doc->gateOpen = true;
    frame->OnUpdateCmdUI();
    EXPECT_TRUE(gated->isEnabled());
    EXPECT_TRUE(gatedButton->isEnabled());
    EXPECT_TRUE(frame->m_wndToolBar.GetToolBarCtrl().IsButtonEnabled(CMD_GATED));
    gated->trigger();
    EXPECT_EQ(Log(), std::vector<std::string>{"gated"});
}

TEST_F(RoutingTest, TheMessageLoopRunsUpdatesWhenIdleAndEndsWithTheMainWindow) {
    QAction* gated = frame->GetCommandAction(CMD_GATED);
    bool disabledFirst = false, enabledLater = false;
    // By 20 ms the loop should have been idle once and greyed the command. Opening the gate here
    // leaves 60 ms for another idle pass before the second timer looks.
    QTimer::singleShot(20, [&] {
        disabledFirst = !gated->isEnabled();
        doc->gateOpen = true;  // a state change in a timer, as the worker's posts are
    });
    QTimer::singleShot(80, [&] {
        enabledLater = gated->isEnabled();
        frame->SendMessage(WM_CLOSE);
    });
    // This timer is still pending when the test returns, so it captures none of the locals. If the
    // loop hangs, code 3 ends it.
    QTimer::singleShot(5000, [] { QCoreApplication::exit(3); });  // a loop that does not end
    EXPECT_EQ(TheTestApp().Run(), 0);
    EXPECT_TRUE(disabledFirst);
    EXPECT_TRUE(enabledLater);
    EXPECT_EQ(TheTestApp().m_pMainWnd, nullptr);
}

TEST_F(RoutingTest, AcceleratorsAndToolTipsComeFromResources) {
    QAction* all = frame->GetCommandAction(CMD_ALL);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_A));
    EXPECT_EQ(all->toolTip(), QStringLiteral("All"));
    EXPECT_EQ(all->statusTip(), QStringLiteral("Does it all"));
    ASSERT_NE(frame->GetCommandAction(ID_NEXT_PANE), nullptr);

    // A command without a string shows no tip (Qt would make one of the
    // action's text); one with a string shows the text after its newline.
    auto* tb = qobject_cast<QToolBar*>(frame->m_wndToolBar.GetWidget());
    QWidget* noTip = tb->widgetForAction(frame->GetCommandAction(CMD_NONE));
    QWidget* withTip = tb->widgetForAction(all);
    ASSERT_TRUE(noTip && withTip);
    // Sending the help event directly avoids waiting for a real hover. The button without a tip
    // must come first, since a tip left showing by the other would make the text non-empty.
    QHelpEvent e1(QEvent::ToolTip, QPoint(2, 2), noTip->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(noTip, &e1);
    EXPECT_TRUE(QToolTip::text().isEmpty());
    QHelpEvent e2(QEvent::ToolTip, QPoint(2, 2), withTip->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(withTip, &e2);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("All"));
    QToolTip::hideText();
    // The separator counts as an entry: three commands and one separator make 4, with the
    // separator at index 1.
    EXPECT_EQ(frame->m_wndToolBar.GetCount(), 4);
    EXPECT_EQ(frame->m_wndToolBar.GetItemID(1), static_cast<UINT>(ID_SEPARATOR));
}

TEST_F(RoutingTest, ViewToolbarCommandHidesAndShowsTheBar) {
    frame->OnUpdateCmdUI();
    CControlBar* bar = frame->GetControlBar(AFX_IDW_TOOLBAR);
    ASSERT_EQ(bar, &frame->m_wndToolBar);
    EXPECT_TRUE(frame->OnCommand(ID_VIEW_TOOLBAR));
    // isHidden reports whether the bar itself was hidden, whereas isVisible would also depend on
    // its parent windows.
    EXPECT_TRUE(bar->GetWidget()->isHidden());
    EXPECT_TRUE(frame->OnCommand(ID_VIEW_TOOLBAR));
    EXPECT_FALSE(bar->GetWidget()->isHidden());
}

TEST_F(RoutingTest, ClosingTheFrameClosesTheDocument) {
    frame->SendMessage(WM_CLOSE);
    EXPECT_EQ(TheTestApp().m_pMainWnd, nullptr);
    EXPECT_EQ(tpl->m_pOnlyDoc, nullptr);
}

struct CmdCase {
    std::vector<const char16_t*> args;
    int command;
    const char16_t* file;
};

// The table fixes that "-" and "/" both start a switch and that case plays no part. "/Registe" and
// "/" are dropped and leave FileNew, while "/list.xml" is opened as a path although it starts with
// a slash.
TEST(CommandLine, StandardParserRecognisesTheSwitches) {
    const CmdCase cases[] = {
        {{}, CCommandLineInfo::FileNew, u""},
        {{u"/Register"}, CCommandLineInfo::AppRegister, u""},
        {{u"-regserver"}, CCommandLineInfo::AppRegister, u""},
        {{u"/UNREGISTER"}, CCommandLineInfo::AppUnregister, u""},
        {{u"-Unregserver"}, CCommandLineInfo::AppUnregister, u""},
        {{u"list.xml"}, CCommandLineInfo::FileOpen, u"list.xml"},
        {{u"/p", u"list.xml"}, CCommandLineInfo::FilePrint, u"list.xml"},
        {{u"/Registe"}, CCommandLineInfo::FileNew, u""},
        {{u"/"}, CCommandLineInfo::FileNew, u""},
        {{u"/home/me/list.xml"}, CCommandLineInfo::FileOpen, u"/home/me/list.xml"},
        {{u"/list.xml"}, CCommandLineInfo::FileOpen, u"/list.xml"},
        {{u"/p", u"/tmp/list.xml"}, CCommandLineInfo::FilePrint, u"/tmp/list.xml"},
    };
    CWinApp* app = AfxGetApp();
    ASSERT_NE(app, nullptr);
    // The application is shared by the whole program, so its arguments are put back at the end.
    // The loop uses EXPECT rather than ASSERT, so a failed case does not skip that.
    std::vector<CString> saved = app->m_argv;
    for (const CmdCase& c : cases) {
        // Entry 0 is the program name; the case without arguments shows that it is not taken for a
        // file.
        app->m_argv = {u"prog"};
        for (const char16_t* a : c.args) app->m_argv.push_back(a);
        CCommandLineInfo info;
        app->ParseCommandLine(info);
        EXPECT_EQ(info.m_nShellCommand, c.command) << CString(c.args.empty() ? u"" : c.args[0]).ToUtf8();
        EXPECT_EQ(info.m_strFileName, CString(c.file));
    }
    app->m_argv = saved;
}

}  // namespace
