// Text formatting, the clipboard, the print protocol and the UI thread.
#include <framework/afxwin.h>

#include <platform/registry.h>

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

TEST(Settings, RecentFilesLiveInTheRegistry) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // Set before the test's first registry access, so the recent files start out empty in a fresh
    // directory.
    setenv("ZELVSC_ROOT", root.path().toUtf8().constData(), 1);
    CWinApp* app = AfxGetApp();
    app->SetRegistryKey(u"Local AppWizard-Generated Applications");
    app->LoadStdProfileSettings(4);
    EXPECT_TRUE(app->GetRecentFiles().empty());
    // After "/e.xml" the list is e, d, c, b, as "/a.xml" fell off the end. Adding "/c.xml" again
    // moves it to the front instead of repeating it: c, e, d, b.
    for (const char16_t* f : {u"/a.xml", u"/b.xml", u"/c.xml", u"/d.xml", u"/e.xml", u"/c.xml"})
        app->AddToRecentFileList(f);
    std::vector<CString> expected = {u"/c.xml", u"/e.xml", u"/d.xml", u"/b.xml"};
    EXPECT_EQ(app->GetRecentFiles(), expected) << "newest first, no duplicates, four at most";

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER,
                            u"Software\\Local AppWizard-Generated Applications\\FrameworkTest\\Recent File List", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    char16_t buf[64] = {};
    // The size is in bytes, not characters: 128 for the 64 char16_t of the buffer.
    DWORD type = 0, size = sizeof buf;
    EXPECT_EQ(RegQueryValueExW(key, u"File1", nullptr, &type, reinterpret_cast<LPBYTE>(buf), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(CString(buf), CString(u"/c.xml"));
    RegCloseKey(key);

    // With the list in memory emptied, the entries compared next can only come from the registry.
    app->m_recentFiles.clear();
    app->LoadStdProfileSettings(4);
    EXPECT_EQ(app->GetRecentFiles(), expected) << "read back from the registry";
    EXPECT_EQ(app->GetProfileString(u"Settings", u"Missing", u"dflt"), CString(u"dflt"));
    EXPECT_TRUE(app->WriteProfileInt(u"Settings", u"PreviewPages", 2));
    // The default of 0 differs from the 2 written, so a lost value would show.
    EXPECT_EQ(app->GetProfileInt(u"Settings", u"PreviewPages", 0), 2u);
    // The application object outlives this test, so its key and list length are reset while the
    // temporary root is still in force; the variable goes last.
    app->SetRegistryKey(u"");
    app->LoadStdProfileSettings(0);
    unsetenv("ZELVSC_ROOT");
}

TEST(CStringFormat, PrintfConversions) {
    EXPECT_EQ(CString::Formatted(u"%08d", 12), CString(u"00000012"));
    // The sign counts toward the width of 8, leaving seven digits.
    EXPECT_EQ(CString::Formatted(u"%08d", static_cast<int>(0xFFFFFFFFu)), CString(u"-0000001"));
    // The width is a minimum: all eleven characters stay.
    EXPECT_EQ(CString::Formatted(u"%08d", static_cast<int>(0x80000000u)), CString(u"-2147483648"));
    EXPECT_EQ(CString::Formatted(u"%02X %02X", 0x0A, 0xFF), CString(u"0A FF"));
    EXPECT_EQ(CString::Formatted(u"%02d:%02d:%02d.%03d", 9, 5, 3, 7), CString(u"09:05:03.007"));
    EXPECT_EQ(CString::Formatted(u"Service: %s", u""), CString(u"Service: "));
    EXPECT_EQ(CString::Formatted(u"[%-4s|%4s]", u"ab", u"cd"), CString(u"[ab  |  cd]"));
    EXPECT_EQ(CString::Formatted(u"0x%08X:", 32), CString(u"0x00000020:"));
    EXPECT_EQ(CString::Formatted(u"%s", static_cast<const char16_t*>(nullptr)), CString(u"(null)"));
    EXPECT_EQ(CString::Formatted(u"100%%"), CString(u"100%"));
    EXPECT_EQ(CString::FromUtf8("caf\xc3\xa9").ToUtf8(), std::string("caf\xc3\xa9"));
}

// Returns an unlocked block holding the text and its terminator. Once SetClipboardData has
// accepted it, the block belongs to the clipboard and the caller must not free it.
HGLOBAL TextBlock(const char* text) {
    size_t n = std::strlen(text) + 1;
    HGLOBAL h = GlobalAlloc(GMEM_DDESHARE, n);
    std::memcpy(GlobalLock(h), text, n);
    GlobalUnlock(h);
    return h;
}

TEST(Clipboard, TextTravelsAsItsBytes) {
    CWnd owner, other;
    ASSERT_TRUE(owner.Create(nullptr, u"a", WS_OVERLAPPED, CRect(0, 0, 10, 10), nullptr, 0));
    ASSERT_TRUE(other.Create(nullptr, u"b", WS_OVERLAPPED, CRect(0, 0, 10, 10), nullptr, 0));
    EXPECT_FALSE(EmptyClipboard()) << "not open";
    ASSERT_TRUE(owner.OpenClipboard());
    EXPECT_FALSE(other.OpenClipboard()) << "open for one window at a time";
    EXPECT_TRUE(EmptyClipboard());
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
    // A lone 0xE9 followed by "<" is not valid UTF-8, so a detour through a UTF-8 conversion would
    // alter the text.
    const char text[] = "<ListCmd>\xE9</ListCmd>";
    EXPECT_NE(SetClipboardData(CF_TEXT, TextBlock(text)), nullptr);
    EXPECT_TRUE(CloseClipboard());
    EXPECT_FALSE(CloseClipboard());

    EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
    ASSERT_TRUE(other.OpenClipboard());
    HANDLE h = GetClipboardData(CF_TEXT);
    ASSERT_NE(h, nullptr);
    auto* p = static_cast<const char*>(GlobalLock(reinterpret_cast<HGLOBAL>(h)));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, text);
    // Both sides count the terminator, so the block has kept the exact size TextBlock allocated.
    EXPECT_EQ(GlobalSize(reinterpret_cast<HGLOBAL>(h)), sizeof text);
    // The handle still belongs to the clipboard, so it is unlocked here but not freed.
    GlobalUnlock(reinterpret_cast<HGLOBAL>(h));
    EXPECT_TRUE(EmptyClipboard());
    CloseClipboard();
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
}

// A view that prints three pages, each with its page number, stopping by
// itself through m_bContinuePrinting.
class PagesView : public CView {
    DECLARE_DYNCREATE(PagesView)
public:
    std::vector<std::string> calls;
    std::vector<UINT> pages;
    RECT lastRect{};
    void OnDraw(CDC*) override {}
    BOOL OnPreparePrinting(CPrintInfo* pInfo) override {
        calls.push_back("prepare");
        return DoPreparePrinting(pInfo);
    }
    void OnBeginPrinting(CDC*, CPrintInfo*) override { calls.push_back("begin"); }
    // Runs before OnPrint for each page and decides whether that page is printed at all. The flag
    // is true for pages 1 to 3 and false for page 4, which is therefore prepared but never drawn.
    // It adds nothing to calls.
    void OnPrepareDC(CDC* pDC, CPrintInfo* pInfo) override {
        CView::OnPrepareDC(pDC, pInfo);
        // Without print information the context is for the screen, and there is no page to count.
        if (!pInfo) return;
        pInfo->m_bContinuePrinting = pInfo->m_nCurPage <= 3;
        // The mode comes first, since the extents take effect only in a mode that allows scaling.
        // Then 96 units map to one inch of device pixels: at 600 dots per inch, 96 units become
        // 600 pixels.
        pDC->SetMapMode(MM_ANISOTROPIC);
        pDC->SetWindowExt(96, 96);
        pDC->SetViewportExt(pDC->GetDeviceCaps(LOGPIXELSX), pDC->GetDeviceCaps(LOGPIXELSY));
    }
    void OnPrint(CDC* pDC, CPrintInfo* pInfo) override {
        calls.push_back("print");
        pages.push_back(pInfo->m_nCurPage);
        lastRect = pInfo->m_rectDraw;
        pDC->FillSolidRect(&pInfo->m_rectDraw, RGB(255, 255, 255));
        pDC->TextOut(10, 10, CString::Formatted(u"Page: %d", pInfo->m_nCurPage));
    }
    void OnEndPrinting(CDC*, CPrintInfo*) override { calls.push_back("end"); }
};
IMPLEMENT_DYNCREATE(PagesView, CView)

TEST(Printing, TheProtocolRunsPageByPageUntilTheViewStops) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Created on the heap and never deleted here: the view deletes itself when its window is
    // destroyed, so it must not be used after DestroyWindow.
    auto* view = static_cast<PagesView*>(RUNTIME_CLASS(PagesView)->CreateObject());
    CWnd host;
    ASSERT_TRUE(host.Create(nullptr, u"host", WS_OVERLAPPED, CRect(0, 0, 100, 100), nullptr, 0));
    ASSERT_TRUE(view->Create(nullptr, nullptr, AFX_WS_DEFAULT_VIEW, CRect(0, 0, 100, 100), &host, 1));
    CString pdf = CString::FromUtf8((dir.path() + QStringLiteral("/out.pdf")).toStdString());
    ASSERT_TRUE(AfxPrintViewToPdf(view, pdf));
    std::vector<std::string> expected = {"prepare", "begin", "print", "print", "print", "end"};
    EXPECT_EQ(view->calls, expected);
    EXPECT_EQ(view->pages, (std::vector<UINT>{1, 2, 3}));
    EXPECT_EQ(view->lastRect.left, 0);
    EXPECT_EQ(view->lastRect.top, 0);
    // The drawing rectangle is in the view's units: 96 per inch, so an A4
    // or letter page is 7 to 9 inches wide.
    EXPECT_GT(view->lastRect.right, 96 * 7);
    // The bounds are 672 and 864 units; a letter page of 8.5 inches is 816 wide.
    EXPECT_LT(view->lastRect.right, 96 * 9);
    QFile f(QString::fromStdString(pdf.ToUtf8()));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.read(5).startsWith("%PDF"));

    // The same view prints again, so the first run's records must go before the pages are
    // compared.
    view->calls.clear();
    view->pages.clear();
    // The end page 0 sets no limit, so printing runs from page 2 until the view stops after page
    // 3.
    ASSERT_TRUE(AfxPrintViewToPdf(view, pdf, 2, 0));
    EXPECT_EQ(view->pages, (std::vector<UINT>{2, 3})) << "a range from page 2";
    view->DestroyWindow();
}

// The document and the list view decide by it whether to apply an update
// at once or post it.
TEST(UiThread, OnlyTheApplicationsThreadIsTheUiThread) {
    EXPECT_TRUE(AfxIsUiThread());
    // Starts as true, so the check fails unless the worker really stores false. The join makes the
    // value ready to read.
    bool onWorker = true;
    std::thread([&] { onWorker = AfxIsUiThread(); }).join();
    EXPECT_FALSE(onWorker);
}

}  // namespace
