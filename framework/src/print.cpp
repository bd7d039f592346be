#include "fw_private.h"
#include "gdi_private.h"
#include "print_private.h"

#include <framework/app.h>
#include <framework/document.h>
#include <framework/frame.h>
#include <framework/preview.h>
#include <framework/print.h>
#include <framework/view.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinter>

#include <cmath>
#include <limits>
#include <memory>

using namespace zelvsc::fw;

CPrintInfo::CPrintInfo() = default;
CPrintInfo::~CPrintInfo() = default;

namespace zelvsc::fw {

// The printer chosen with File > Print Setup, kept for the run.
QPrinter& AppPrinter() {
    static QPrinter* printer = nullptr;
    if (!printer) printer = new QPrinter(QPrinter::HighResolution);
    return *printer;
}

void CopySettings(const QPrinter& from, QPrinter& to) {
    if (from.outputFormat() == QPrinter::NativeFormat) to.setPrinterName(from.printerName());
    to.setPageLayout(from.pageLayout());
    to.setColorMode(from.colorMode());
    to.setDuplex(from.duplex());
    to.setCopyCount(from.copyCount());
}

// A context on a printer: one logical unit is one printer pixel until the
// view maps it otherwise.
void MakePrinterDC(CDC& dc, QPrinter* printer) {
    DcState* s = dc.State();
    s->kind = DcState::Kind::Printer;
    s->printer = printer;
    s->device = printer;
    s->dpiX = printer->resolution();
    s->dpiY = printer->resolution();
}

// One logical unit is one pixel of the image until the view maps it
// otherwise; the image's size is the page's, as HORZRES and VERTRES say.
void MakePreviewDC(CDC& dc, QImage* image, int dpi) {
    DcState* s = dc.State();
    s->kind = DcState::Kind::Printer;
    s->printer = nullptr;
    s->dpiX = dpi;
    s->dpiY = dpi;
    s->Begin(image);
    s->pageOpen = true;
}

void ReleaseFreeMemory() { AfxReleaseFreeMemory(); }

namespace {
bool g_cancelJob = false;
bool g_jobRunning = false;
}  // namespace

// True when every page reached the printer: a printer that cannot start
// (a PDF file that cannot be written) fails the first StartPage, and a job
// cancelled with AfxCancelPrintJob ends after its current page, aborted.
//
// A long job keeps the window alive: between pages, at most every
// kEventSliceMs, the user-interface thread handles its events other than
// user input, and the main frame's status bar shows "Printing page N". User
// input waits until the job ends, so nothing changes what is printed.
bool RunJob(CView* view, QPrinter* printer, CPrintInfo& info) {
    constexpr qint64 kEventSliceMs = 10;
    bool ok = true;
    bool printed = false;
    const bool pumpEvents = qApp && AfxIsUiThread();
    CFrameWnd* frame = pumpEvents ? dynamic_cast<CFrameWnd*>(AfxGetMainWnd()) : nullptr;
    bool progressShown = false;
    QElapsedTimer sinceEvents;
    sinceEvents.start();
    g_cancelJob = false;
    const bool outerJob = !g_jobRunning;
    g_jobRunning = true;
    CDC dc;
    MakePrinterDC(dc, printer);
    info.m_pFrameworkPrinter = printer;
    view->OnBeginPrinting(&dc, &info);
    CString title = view->GetDocument() ? view->GetDocument()->GetTitle() : CString();
    printer->setDocName(Q(title));
    dc.StartDoc(title.c_str());
    // The range's end bounds the job only when the user chose one; an open
    // range (kPrintPagesUnknown) prints until the view stops.
    const UINT to = info.GetToPage();
    for (info.m_nCurPage = std::max(1u, info.GetFromPage()); info.m_nCurPage <= to; ++info.m_nCurPage) {
        dc.SetMapMode(MM_TEXT);
        dc.SetWindowOrg(0, 0);
        dc.SetViewportOrg(0, 0);
        info.m_bContinuePrinting = TRUE;
        view->OnPrepareDC(&dc, &info);
        if (!info.m_bContinuePrinting) break;
        if (dc.StartPage() < 0) {
            ok = false;
            break;
        }
        printed = true;
        CRect r(0, 0, dc.GetDeviceCaps(HORZRES), dc.GetDeviceCaps(VERTRES));
        dc.DPtoLP(&r);
        info.m_rectDraw = r;
        view->OnPrint(&dc, &info);
        dc.EndPage();
        if (info.m_nCurPage == kPrintPagesUnknown) break;
        if (pumpEvents && sinceEvents.elapsed() >= kEventSliceMs) {
            if (frame) {
                frame->SetMessageText(CString::Formatted(u"Printing page %u", info.m_nCurPage).c_str());
                progressShown = true;
            }
            AfxPumpMessagesExceptInput();
            sinceEvents.restart();
        }
        if (g_cancelJob) {
            printer->abort();
            ok = false;
            break;
        }
    }
    dc.EndDoc();
    view->OnEndPrinting(&dc, &info);
    info.m_pFrameworkPrinter = nullptr;
    if (outerJob) g_jobRunning = false;
    g_cancelJob = false;
    if (progressShown && frame && AfxGetMainWnd() == frame) frame->OnUpdateIdleMessage();
    return ok && printed && printer->printerState() != QPrinter::Error && printer->printerState() != QPrinter::Aborted;
}

}  // namespace zelvsc::fw

bool AfxIsPrinting() { return zelvsc::fw::g_jobRunning; }

void AfxCancelPrintJob() {
    if (zelvsc::fw::g_jobRunning) zelvsc::fw::g_cancelJob = true;
}

BOOL CView::DoPreparePrinting(CPrintInfo* pInfo) {
    if (!pInfo || !pInfo->m_pFrameworkPrinter) return FALSE;
    auto* printer = static_cast<QPrinter*>(pInfo->m_pFrameworkPrinter);
    if (pInfo->m_bPreview || pInfo->m_bDirect) return TRUE;
    QPrintDialog dlg(printer, m_pWidget ? m_pWidget->window() : nullptr);
    // The dialog counts pages in an int: an unknown count offers every page
    // it can name, and "All" still prints every page there is.
    const UINT maxPage = std::min<UINT>(pInfo->GetMaxPage(), std::numeric_limits<int>::max());
    dlg.setMinMax(static_cast<int>(std::min(pInfo->GetMinPage(), maxPage)), static_cast<int>(maxPage));
    dlg.setOption(QAbstractPrintDialog::PrintPageRange, true);
    if (dlg.exec() != QDialog::Accepted) return FALSE;
    if (printer->printRange() == QPrinter::PageRange) {
        pInfo->m_nFromPage = static_cast<UINT>(std::max(1, printer->fromPage()));
        pInfo->m_nToPage = static_cast<UINT>(std::max(printer->fromPage(), printer->toPage()));
    } else {
        pInfo->m_nFromPage = pInfo->GetMinPage();
        pInfo->m_nToPage = pInfo->GetMaxPage();
    }
    return TRUE;
}

void CView::OnFilePrint() {
    QPrinter printer(QPrinter::HighResolution);
    CopySettings(AppPrinter(), printer);
    CPrintInfo info;
    info.m_pFrameworkPrinter = &printer;
    if (!OnPreparePrinting(&info)) return;
    RunJob(this, &printer, info);
}

// The preview draws pages as they are shown; its Print button closes it and
// runs File > Print, as the print preview of MFC does.
void CView::OnFilePrintPreview() {
    if (!qApp) return;
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    CopySettings(AppPrinter(), *printer);
    CPrintInfo probe;
    probe.m_bPreview = TRUE;
    probe.m_pFrameworkPrinter = printer.get();
    if (!OnPreparePrinting(&probe)) return;
    bool print = false;
    {
        CPrintPreviewDialog dlg(this, std::move(printer), m_pWidget ? m_pWidget->window() : nullptr);
        dlg.exec();
        print = dlg.PrintChosen();
    }
    ReleaseFreeMemory();
    if (print) OnFilePrint();
}

// The page set-up of the application's printer, kept in the settings
// (section "Print Setup") so that the next run starts with it.
namespace zelvsc::fw {
namespace {
const char16_t kSetupSection[] = u"Print Setup";
}  // namespace

void SavePrinterSetup(CWinApp& app, const QPrinter& printer) {
    const QPageLayout layout = printer.pageLayout();
    const QSizeF size = layout.pageSize().size(QPageSize::Millimeter);
    const QMarginsF margins = layout.margins(QPageLayout::Millimeter);
    auto hundredths = [](qreal mm) { return static_cast<int>(std::lround(mm * 100)); };
    app.WriteProfileString(kSetupSection, u"Printer",
                           printer.outputFormat() == QPrinter::NativeFormat ? C(printer.printerName()).c_str() : u"");
    app.WriteProfileString(kSetupSection, u"PageSize", C(layout.pageSize().key()).c_str());
    app.WriteProfileInt(kSetupSection, u"PageWidth", hundredths(size.width()));
    app.WriteProfileInt(kSetupSection, u"PageHeight", hundredths(size.height()));
    app.WriteProfileInt(kSetupSection, u"Landscape", layout.orientation() == QPageLayout::Landscape ? 1 : 0);
    app.WriteProfileInt(kSetupSection, u"MarginLeft", hundredths(margins.left()));
    app.WriteProfileInt(kSetupSection, u"MarginTop", hundredths(margins.top()));
    app.WriteProfileInt(kSetupSection, u"MarginRight", hundredths(margins.right()));
    app.WriteProfileInt(kSetupSection, u"MarginBottom", hundredths(margins.bottom()));
}

// Nothing stored (or a size that makes no paper) leaves the printer as it is.
void LoadPrinterSetup(CWinApp& app, QPrinter& printer) {
    const int width = static_cast<int>(app.GetProfileInt(kSetupSection, u"PageWidth", 0));
    const int height = static_cast<int>(app.GetProfileInt(kSetupSection, u"PageHeight", 0));
    if (width <= 0 || height <= 0 || width > 10000000 || height > 10000000) return;
    const QString printerName = Q(app.GetProfileString(kSetupSection, u"Printer", u""));
    if (!printerName.isEmpty() && printer.outputFormat() == QPrinter::NativeFormat) printer.setPrinterName(printerName);
    const QSizeF mm(width / 100.0, height / 100.0);
    QPageSize size(mm, QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch);
    if (!size.isValid()) return;
    auto mmOf = [&](const char16_t* entry) {
        return static_cast<int>(app.GetProfileInt(kSetupSection, entry, 0)) / 100.0;
    };
    const QMarginsF margins(mmOf(u"MarginLeft"), mmOf(u"MarginTop"), mmOf(u"MarginRight"), mmOf(u"MarginBottom"));
    const bool landscape = app.GetProfileInt(kSetupSection, u"Landscape", 0) != 0;
    printer.setPageSize(size);
    printer.setPageOrientation(landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    printer.setPageMargins(margins, QPageLayout::Millimeter);
}

}  // namespace zelvsc::fw

// File > Print Setup: paper, orientation and margins of the application's
// printer, which every later Print and Print Preview of the run starts from.
void CWinApp::OnFilePrintSetup() {
    if (!qApp) return;
    QPrinter& printer = AppPrinter();
    QPageSetupDialog dlg(&printer, m_pMainWnd ? m_pMainWnd->GetWidget() : nullptr);
    dlg.setWindowTitle(QStringLiteral("Print Setup"));
    if (dlg.exec() != QDialog::Accepted) return;
    SavePrinterSetup(*this, printer);
}

BOOL AfxPrintViewToPdf(CView* pView, const CString& pdfPath, UINT nFrom, UINT nTo) {
    if (!pView || pdfPath.IsEmpty()) return FALSE;
    // The page set-up is the application's, as for Print; the output is
    // the PDF file whatever printer the set-up names.
    QPrinter printer(QPrinter::HighResolution);
    CopySettings(AppPrinter(), printer);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(Q(pdfPath));
    // The page set-up of File > Print Setup, as Print starts from it.
    printer.setPageLayout(AppPrinter().pageLayout());
    printer.setColorMode(AppPrinter().colorMode());
    CPrintInfo info;
    info.m_bDirect = TRUE;
    info.m_pFrameworkPrinter = &printer;
    if (!pView->OnPreparePrinting(&info)) return FALSE;
    if (nFrom) info.m_nFromPage = nFrom;
    if (nTo) info.m_nToPage = nTo;
    // The job's own outcome: an existing file that cannot be replaced is
    // still there afterwards, but nothing was written to it.
    return RunJob(pView, &printer, info) ? TRUE : FALSE;
}
