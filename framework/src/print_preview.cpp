// Print preview: the same job as printing, drawn into Qt's preview dialog.

#include "fw_private.h"
#include "print_job.h"

#include <framework/app.h>
#include <framework/view.h>

#include <QPrintPreviewDialog>
#include <QPrinter>

using namespace zel::fw;

void CView::OnFilePrintPreview()
{
    QPrinter printer(QPrinter::HighResolution);
    CopyPrinterLayout(AppPrinter(), printer);
    {
        // The view may refuse the job before the window opens.
        PrintJob probe(this, &printer);
        CPrintInfo info;
        info.m_bPreview = TRUE;
        if (!OnPreparePrinting(&info)) return;
    }
    QWidget* parent = nullptr;
    if (CWnd* main = AfxGetMainWnd(); main && main->GetWidget()) parent = main->GetWidget()->window();
    QPrintPreviewDialog dialog(&printer, parent);
    // Each request is one whole job: the preview asks again when its page
    // layout changes, and the pages must then be planned anew.
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, [this](QPrinter* target) {
        PrintJob job(this, target);
        CPrintInfo info;
        info.m_bPreview = TRUE;
        if (OnPreparePrinting(&info)) job.Run(info);
    });
    dialog.exec();
}
