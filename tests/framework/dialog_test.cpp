// Dialogs from templates in dialog units, data exchange, message boxes.
#include <framework/afxwin.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace {

constexpr UINT kDlg = 9135;

class AtrDialog : public CDialog {
public:
    AtrDialog() : CDialog(kDlg) {}
    CString m_atr = u"3B 00";
    int initCalls = 0;
    BOOL OnInitDialog() override {
        ++initCalls;
        return CDialog::OnInitDialog();
    }
    void DoDataExchange(CDataExchange* pDX) override {
        if (pDX->m_bSaveAndValidate) GetDlgItemText(1006, m_atr);
        else SetDlgItemText(1006, m_atr.c_str());
    }
};

void RegisterDialog() {
    AfxRegisterDialog(kDlg, DialogResource{u"Load card",
                                           u"MS Shell Dlg",
                                           8,
                                           0,
                                           0,
                                           272,
                                           46,
                                           WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
                                           {{DialogControlKind::DefPushButton, IDOK, u"OK", 215, 7, 50, 14},
                                            {DialogControlKind::PushButton, IDCANCEL, u"Cancel", 215, 24, 50, 14},
                                            {DialogControlKind::Static, 1005, u"ATR:", 7, 17, 17, 8},
                                            {DialogControlKind::Edit, 1006, u"", 34, 15, 170, 14,
                                             WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL}}});
}

TEST(DialogUnits, ConvertWithTheFontsBaseUnits) {
    struct Case {
        RECT du;
        CSize base;
        RECT px;
    };
    const Case cases[] = {
        {{215, 7, 265, 21}, {6, 13}, {323, 11, 398, 34}},  // 7*13/8 = 11.4, 21*13/8 = 34.1
        {{0, 0, 272, 46}, {6, 13}, {0, 0, 408, 75}},       // 46*13/8 = 74.75
        {{1, 1, 3, 3}, {7, 16}, {2, 2, 5, 6}},             // 1*7/4 = 1.75, 3*7/4 = 5.25
        {{-2, -4, 0, 0}, {6, 13}, {-3, -7, 0, 0}},         // halves round away from zero
    };
    for (const Case& c : cases) {
        CRect r = AfxDialogUnitsToPixels(c.du, c.base);
        EXPECT_EQ(r, CRect(c.px)) << c.du.left << "," << c.du.top << "," << c.du.right << "," << c.du.bottom;
    }
    CSize base = AfxGetDialogBaseUnits(u"MS Shell Dlg", 8);
    EXPECT_GE(base.cx, 4);
    EXPECT_LE(base.cx, 9);
    EXPECT_GE(base.cy, 11);
    EXPECT_LE(base.cy, 16);
}

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterDialog(); }
    void TearDown() override { CDialog::SetModalHook(nullptr); }
};

TEST_F(DialogTest, OkTakesTheEditTextThroughDataExchange) {
    CDialog::SetModalHook([](CDialog& dlg) {
        CWnd* edit = dlg.GetDlgItem(1006);
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->GetWindowText(), CString(u"3B 00")) << "members reach the controls at opening";
        CRect rc;
        edit->GetClientRect(&rc);
        CRect expect(34, 15, 204, 29);
        dlg.MapDialogRect(&expect);
        EXPECT_EQ(rc.Width(), expect.Width());
        edit->SetWindowText(u"3B 8F 80");
        dlg.GetDlgItem(IDOK)->SendMessage(BM_CLICK);
    });
    AtrDialog dlg;
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.m_atr, CString(u"3B 8F 80"));
    EXPECT_EQ(dlg.initCalls, 1);
    EXPECT_EQ(dlg.GetSafeHwnd(), nullptr) << "the window is gone after the modal loop";
}

TEST_F(DialogTest, CancelAndEscapeLeaveTheMembers) {
    for (int how = 0; how < 2; ++how) {
        CDialog::SetModalHook([how](CDialog& dlg) {
            dlg.GetDlgItem(1006)->SetWindowText(u"FF");
            if (how == 0) dlg.GetDlgItem(IDCANCEL)->SendMessage(BM_CLICK);
            else static_cast<QDialog*>(dlg.GetWidget())->reject();
        });
        AtrDialog dlg;
        EXPECT_EQ(dlg.DoModal(), IDCANCEL) << how;
        EXPECT_EQ(dlg.m_atr, CString(u"3B 00")) << how;
    }
}

TEST_F(DialogTest, MissingTemplateFailsWithoutShowing) {
    CDialog dlg(4242);
    EXPECT_EQ(dlg.DoModal(), -1);
}

TEST(MessageBox, TheHookAnswersInsteadOfTheBox) {
    CString seen;
    UINT type = 0;
    AfxSetMessageBoxHook([&](const CString& text, UINT t) {
        seen = text;
        type = t;
        return IDNO;
    });
    AfxRegisterString(9100, u"OLE initialization failed.  Make sure that the OLE libraries are the correct version.");
    EXPECT_EQ(AfxMessageBox(9100, MB_YESNO), IDNO);
    EXPECT_EQ(seen, CString(u"OLE initialization failed.  Make sure that the OLE libraries are the correct version."));
    EXPECT_EQ(type, static_cast<UINT>(MB_YESNO));
    AfxSetMessageBoxHook(nullptr);
}

}  // namespace
