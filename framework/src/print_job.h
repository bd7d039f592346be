#pragma once
// One print job of a view on a Qt printer (a real printer, a PDF file or the
// preview's pages). DoPreparePrinting finds the printer of the job that is
// running through Current().

#include <framework/print.h>

class CView;
class QPrinter;

namespace zel::fw {

class PrintJob {
public:
    PrintJob(CView* pView, QPrinter* pPrinter);
    ~PrintJob();
    PrintJob(const PrintJob&) = delete;
    PrintJob& operator=(const PrintJob&) = delete;

    static PrintJob* Current();
    QPrinter* Printer() const { return m_pPrinter; }

    // OnBeginPrinting, then for each page of the range OnPrepareDC and, while
    // the continue flag holds, OnPrint; then OnEndPrinting. False when the
    // printer failed.
    bool Run(CPrintInfo& info);
    int Pages() const { return m_nPages; }

private:
    CView* m_pView;
    QPrinter* m_pPrinter;
    PrintJob* m_pOuter;
    int m_nPages = 0;
};

// The application's printer settings (Print Setup), made on first use.
QPrinter& AppPrinter();
// Paper, orientation, margins and colour mode of one printer onto another.
void CopyPrinterLayout(const QPrinter& from, QPrinter& to);

}  // namespace zel::fw
