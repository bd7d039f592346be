// The view printing protocol over Qt's printers: the print dialog, the job
// loop that drives a view page by page, printing straight to a PDF file, and
// the application's printer setup.

#include "fw_private.h"
#include "gdi_private.h"
#include "print_job.h"

#include <framework/app.h>
#include <framework/view.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinter>

#include <memory>

using namespace zel::fw;

namespace {

// The printer that Print Setup configures; every job starts from its
// settings. Freed with the application, before Qt's printing goes away.
std::unique_ptr<QPrinter>& AppPrinterSlot()
{
    static std::unique_ptr<QPrinter> printer;
    return printer;
}

void FreeAppPrinter()
{
    // The application holds a bare pointer to this printer, so it is cleared before the reset; the
    // other order would leave it dangling for a moment.
    if (CWinApp* app = AfxGetApp()) app->m_pPrinterSettings = nullptr;
    AppPrinterSlot().reset();
}

// The main window's top-level widget comes first, then the view's; null, when neither has a
// widget, gives a dialog without a parent.
QWidget* DialogParent(CView* pView)
{
    if (CWnd* main = AfxGetMainWnd(); main && main->GetWidget()) return main->GetWidget()->window();
    return pView && pView->GetWidget() ? pView->GetWidget()->window() : nullptr;
}

PrintJob*& CurrentJobSlot()
{
    static PrintJob* job = nullptr;
    return job;
}

}  // namespace

namespace zel::fw {

// Creates the printer on first use. The post routine runs when the Qt application object is
// destroyed, earlier than the static slot's own destructor would.
QPrinter& AppPrinter()
{
    std::unique_ptr<QPrinter>& slot = AppPrinterSlot();
    if (!slot) {
        slot = std::make_unique<QPrinter>(QPrinter::HighResolution);
        qAddPostRoutine(FreeAppPrinter);
        if (CWinApp* app = AfxGetApp()) app->m_pPrinterSettings = slot.get();
    }
    return *slot;
}

// Carries over page layout and colour mode only; printer name, output format, file name and page
// range stay as they are in the target.
void CopyPrinterLayout(const QPrinter& from, QPrinter& to)
{
    to.setPageLayout(from.pageLayout());
    to.setColorMode(from.colorMode());
}

PrintJob* PrintJob::Current() { return CurrentJobSlot(); }

// Jobs nest like a stack: the initialiser reads the outer job before the body overwrites the slot,
// and the destructor puts it back. Jobs must therefore end in reverse order of their creation.
PrintJob::PrintJob(CView* pView, QPrinter* pPrinter) : m_pView(pView), m_pPrinter(pPrinter), m_pOuter(CurrentJobSlot())
{
    CurrentJobSlot() = this;
}

PrintJob::~PrintJob() { CurrentJobSlot() = m_pOuter; }

bool PrintJob::Run(CPrintInfo& info)
{
    if (!m_pView || !m_pPrinter) return false;
    CDC dc;
    DcState& s = *dc.State();
    s.kind = DcState::Kind::Printer;
    s.printer = m_pPrinter;
    s.device = m_pPrinter;
    s.dpiX = m_pPrinter->logicalDpiX();
    s.dpiY = m_pPrinter->logicalDpiY();

    // Failing here returns before OnBeginPrinting, so the view never gets a begin without its
    // matching OnEndPrinting.
    if (dc.StartDoc(u"ZelVirtualSmartCard") <= 0) return false;
    m_pView->OnBeginPrinting(&dc, &info);

    // A view that never ends the job stops at the last page a range can name.
    const UINT last = std::min<UINT>(info.GetToPage(), 0xFFFF);
    bool ok = true;
    for (info.m_nCurPage = std::max<UINT>(info.GetFromPage(), 1); info.m_nCurPage <= last; ++info.m_nCurPage) {
        m_pView->OnPrepareDC(&dc, &info);
        // Tested before StartPage, so a view that ends its report here leaves no blank page
        // behind.
        if (!info.m_bContinuePrinting) break;
        if (dc.StartPage() <= 0) {
            ok = false;
            break;
        }
        // The drawing rectangle is the printable area in the view's units.
        CRect rect(0, 0, dc.GetDeviceCaps(HORZRES), dc.GetDeviceCaps(VERTRES));
        // Must follow OnPrepareDC, since the view may have changed the mapping there.
        dc.DPtoLP(&rect);
        info.m_rectDraw = rect;
        m_pView->OnPrint(&dc, &info);
        dc.EndPage();
        ++m_nPages;
    }
    m_pView->OnEndPrinting(&dc, &info);
    dc.EndDoc();
    return ok && m_pPrinter->printerState() != QPrinter::Error;
}

}  // namespace zel::fw

CPrintInfo::CPrintInfo() = default;
CPrintInfo::~CPrintInfo() = default;

// Finds its printer through the current PrintJob, not through pInfo, so a job must exist before
// the view prepares.
BOOL CView::DoPreparePrinting(CPrintInfo* pInfo)
{
    PrintJob* job = PrintJob::Current();
    if (!pInfo || !job || !job->Printer()) return FALSE;
    QPrinter& printer = *job->Printer();
    if (pInfo->m_bPreview || pInfo->m_bDirect) {
        // No dialog here: the range is only cut to the view's pages. With pages 1 to 4, a request
        // for 2 to 65535 becomes 2 to 4.
        if (pInfo->m_nFromPage < pInfo->m_nMinPage) pInfo->m_nFromPage = pInfo->m_nMinPage;
        if (pInfo->m_nToPage > pInfo->m_nMaxPage) pInfo->m_nToPage = pInfo->m_nMaxPage;
        return TRUE;
    }
    QPrintDialog dialog(&printer, DialogParent(this));
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, true);
    dialog.setMinMax(static_cast<int>(pInfo->GetMinPage()), static_cast<int>(pInfo->GetMaxPage()));
    if (dialog.exec() != QDialog::Accepted) return FALSE;
    if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
        pInfo->m_nFromPage = static_cast<UINT>(printer.fromPage());
        // A reversed range shrinks to its first page: from 5 to 3 prints page 5 alone.
        pInfo->m_nToPage = static_cast<UINT>(std::max(printer.toPage(), printer.fromPage()));
    } else {
        pInfo->m_nFromPage = pInfo->GetMinPage();
        pInfo->m_nToPage = pInfo->GetMaxPage();
    }
    // The dialog's choice of printer and paper holds for the next jobs too.
    CopyPrinterLayout(printer, AppPrinter());
    return TRUE;
}

void CView::OnFilePrint()
{
    QPrinter printer(QPrinter::HighResolution);
    CopyPrinterLayout(AppPrinter(), printer);
    if (printer.outputFormat() == QPrinter::PdfFormat && printer.outputFileName().isEmpty())
        printer.setOutputFileName(QStringLiteral("ZelVirtualSmartCard.pdf"));
    // Declared before OnPreparePrinting, which may reach DoPreparePrinting, and after the printer,
    // so that it is destroyed first.
    PrintJob job(this, &printer);
    CPrintInfo info;
    if (!OnPreparePrinting(&info)) return;
    job.Run(info);
}

BOOL AfxPrintViewToPdf(CView* pView, const CString& pdfPath, UINT nFrom, UINT nTo)
{
    if (!pView || pdfPath.IsEmpty()) return FALSE;
    QPrinter printer(QPrinter::HighResolution);
    CopyPrinterLayout(AppPrinter(), printer);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(Q(pdfPath));
    PrintJob job(pView, &printer);
    CPrintInfo info;
    info.m_bDirect = TRUE;
    // One bound may be left open: from 3 with nTo 0 asks for 3 to 65535. With both 0 the defaults
    // of CPrintInfo stand.
    if (nFrom != 0 || nTo != 0) {
        info.m_nFromPage = nFrom ? nFrom : 1;
        info.m_nToPage = nTo ? nTo : 0xFFFF;
    }
    if (!pView->OnPreparePrinting(&info)) return FALSE;
    if (!job.Run(info)) return FALSE;
    // Run also succeeds when the view refuses its first page; the page count turns that empty job
    // into FALSE.
    return job.Pages() > 0 && QFileInfo(Q(pdfPath)).isFile() ? TRUE : FALSE;
}

void CWinApp::OnFilePrintSetup()
{
    // The dialog edits the shared printer itself, so later jobs pick up the change when they copy
    // its layout.
    QPageSetupDialog dialog(&AppPrinter(), DialogParent(nullptr));
    dialog.exec();
}
