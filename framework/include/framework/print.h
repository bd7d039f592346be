#pragma once
// Print jobs: CPrintInfo and the entry points that run a view's printing
// protocol on a printer, a PDF file or the print preview.

#include <framework/cstring.h>

class CView;

class CPrintDialog;

// A page count no view has announced: the job runs until the view's
// OnPrepareDC stops it, however many pages that takes.
inline constexpr UINT kPrintPagesUnknown = 0xFFFFFFFFu;

class CPrintInfo {
public:
    CPrintInfo();
    ~CPrintInfo();

    UINT GetMinPage() const { return m_nMinPage; }
    UINT GetMaxPage() const { return m_nMaxPage; }
    UINT GetFromPage() const { return m_nFromPage; }
    UINT GetToPage() const { return m_nToPage; }

    BOOL m_bDirect = FALSE;   // print without the dialog
    BOOL m_bPreview = FALSE;  // print preview
    BOOL m_bContinuePrinting = TRUE;
    UINT m_nCurPage = 1;
    RECT m_rectDraw{0, 0, 0, 0};  // the page's drawing area, in logical units of OnPrint's DC

    // The page range the user chose (1 … kPrintPagesUnknown when the count
    // is unknown: every page up to the view's last).
    UINT m_nMinPage = 1;
    UINT m_nMaxPage = kPrintPagesUnknown;
    UINT m_nFromPage = 1;
    UINT m_nToPage = kPrintPagesUnknown;

    // The printer of the running job (a QPrinter), owned by the framework.
    void* m_pFrameworkPrinter = nullptr;
};

// True while a print job runs (its pages go out between the events the
// user-interface thread handles meanwhile).
bool AfxIsPrinting();
// Ends the running print job after its current page; the job reports
// failure and its output is abandoned. Nothing happens without a job.
void AfxCancelPrintJob();

// Runs a print job of pView into a PDF file (no dialog), pages nFrom to nTo
// of the range (0 and 0: all), on the paper, orientation and margins of
// File > Print Setup. For tests and reports; TRUE when the job ran to its
// end (the PDF writer itself does not report failed writes).
BOOL AfxPrintViewToPdf(CView* pView, const CString& pdfPath, UINT nFrom = 0, UINT nTo = 0);
