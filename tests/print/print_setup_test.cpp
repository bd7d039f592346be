// File > Print Setup: the page set-up dialog on the application's printer,
// whose paper and orientation the next Print and Print Preview use and the
// settings keep for the next start.

#include <sys/wait.h>

#include <cstdlib>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <framework/app.h>
#include <framework/preview.h>

#include "PdfPages.h"
#include "res/resource.h"
#include "support/ManagerWindow.h"

namespace zelvsc::fw {
QPrinter& AppPrinter();
}

namespace {

using namespace zelvsc::test::print;
using zelvsc::test::ManagerWindow;
using zelvsc::test::Substitutes;

// Runs command nID of the frame; step runs on the modal dialog it opens.
void WithDialog(ManagerWindow& window, UINT nID, const std::function<void(QDialog*)>& step) {
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        seen = true;
        step(dialog);
    });
    window.Frame()->OnCommand(nID);
    EXPECT_TRUE(seen) << nID;
}

// On the Print Preview dialog: its printer has the A5 landscape set-up.
void PreviewIsA5Landscape(QDialog* dialog) {
    auto* preview = dynamic_cast<zelvsc::fw::CPrintPreviewDialog*>(dialog);
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->PageCount(), 1u);
    EXPECT_EQ(preview->printer()->pageLayout().orientation(), QPageLayout::Landscape);
    EXPECT_EQ(preview->printer()->pageLayout().pageSize().id(), QPageSize::A5);
    dialog->reject();
}

// On the page set-up dialog of File > Print Setup (paper size and
// orientation, no "Print" button): A5 landscape chosen and accepted.
void ChooseA5Landscape(QDialog* dialog) {
    EXPECT_NE(qobject_cast<QPageSetupDialog*>(dialog), nullptr);
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        EXPECT_NE(b->text().remove(QLatin1Char('&')), QStringLiteral("Print"));
    auto* sizes = dialog->findChild<QComboBox*>(QStringLiteral("pageSizeCombo"));
    ASSERT_NE(sizes, nullptr);
    int a5 = -1;
    for (int i = 0; i < sizes->count() && a5 < 0; ++i)
        if (sizes->itemText(i) == QStringLiteral("A5") || sizes->itemText(i).startsWith(QStringLiteral("A5 ("))) a5 = i;
    ASSERT_GE(a5, 0);
    sizes->setCurrentIndex(a5);
    QRadioButton* landscape = nullptr;
    for (QRadioButton* r : dialog->findChildren<QRadioButton*>())
        if (r->text().remove(QLatin1Char('&')) == QStringLiteral("Landscape")) landscape = r;
    ASSERT_NE(landscape, nullptr);
    landscape->click();
    dialog->accept();
}

TEST(PrintSetup, ChoicesReachPrintAndPreviewAndTheNextStart) {
    TempDir dir;
    const std::string pdf = dir.File("setup.pdf");
    {
        Substitutes substitutes({});
        ManagerWindow window;
        ASSERT_TRUE(window.Started());

        WithDialog(window, ID_FILE_PRINT_SETUP, ChooseA5Landscape);

        // Print: the print dialog starts from the set-up; the PDF it writes
        // has A5 landscape pages (595 x 420 points).
        WithDialog(window, ID_FILE_PRINT, [&](QDialog* dialog) {
            auto* print = qobject_cast<QPrintDialog*>(dialog);
            ASSERT_NE(print, nullptr);
            EXPECT_EQ(print->printer()->pageLayout().orientation(), QPageLayout::Landscape);
            EXPECT_EQ(print->printer()->pageLayout().pageSize().id(), QPageSize::A5);
            auto* file = dialog->findChild<QLineEdit*>(QStringLiteral("filename"));
            ASSERT_NE(file, nullptr);
            file->setText(QString::fromStdString(pdf));
            dialog->accept();
        });
        EXPECT_EQ(PdfPageSize(pdf), "595 x 420");

        // Print Preview shows pages of the same set-up.
        WithDialog(window, ID_FILE_PRINT_PREVIEW, PreviewIsA5Landscape);
    }

    // A new start (the printer as a fresh process has it) reads the set-up
    // back from the settings.
    QPrinter& printer = zelvsc::fw::AppPrinter();
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Portrait);
    Substitutes substitutes({});
    ManagerWindow window;
    ASSERT_TRUE(window.Started());
    WithDialog(window, ID_FILE_PRINT_PREVIEW, PreviewIsA5Landscape);
}

// --print-to, the program in a process of its own, prints on the set-up
// that File > Print Setup saved (A5 landscape, not the printer's default)
// and leaves the recent-file list as it was.
TEST(PrintSetup, PrintToUsesTheSavedSetUpAndLeavesTheRecentFiles) {
    TempDir dir;
    const std::string pdf = dir.File("print-to.pdf");
    const CString kept = u"/tmp/kept-recent.xml";
    {
        Substitutes substitutes({});
        ManagerWindow window;
        ASSERT_TRUE(window.Started());
        WithDialog(window, ID_FILE_PRINT_SETUP, ChooseA5Landscape);
        AfxGetApp()->m_recentFiles = {kept};
        AfxGetApp()->SaveStdProfileSettings();
    }
    const std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '") +
                                ZEL_MANAGER_PATH + "' --print-to '" + pdf + "' '" + ZEL_EXAMPLE_TRACE + "' >'" +
                                dir.File("log") + "' 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(PdfPageSize(pdf), "595 x 420");

    Substitutes substitutes({});
    ManagerWindow window;
    ASSERT_TRUE(window.Started());
    EXPECT_EQ(AfxGetApp()->GetRecentFiles(), std::vector<CString>{kept});
}

}  // namespace
