#pragma once
// The print preview window of a view: one print job that lasts while the
// window is open, whose pages are drawn only when they are shown, so that a
// report of any length opens at once and holds one page image at a time.

#include <framework/afxtypes.h>
#include <framework/dc.h>
#include <framework/print.h>

#include <QDialog>
#include <QImage>

#include <memory>

class CView;
class QComboBox;
class QLabel;
class QPrinter;
class QPushButton;
class QScrollArea;
class QSpinBox;

namespace zelvsc::fw {

class PreviewPage;

class CPrintPreviewDialog : public QDialog {
public:
    // The job starts here (OnBeginPrinting) on printer, which the dialog
    // keeps; the first page is drawn when the dialog is first shown.
    CPrintPreviewDialog(CView* pView, std::unique_ptr<QPrinter> printer, QWidget* parent);
    // Ends the job (OnEndPrinting) and frees the page image.
    ~CPrintPreviewDialog() override;

    QPrinter* printer() const { return m_printer.get(); }
    // The report's page count, known once the first page has been drawn
    // (0 before, and for a view that prints no page at all).
    UINT PageCount() const { return m_nPages; }
    UINT CurrentPage() const { return m_nPage; }
    // Shows page nPage (kept within 1 … PageCount) and draws it now.
    void ShowPage(UINT nPage);
    // Pages drawn since the dialog opened, each showing of a page counted.
    UINT PagesDrawn() const { return m_nDrawn; }
    // The shown page's printable area as drawn at the current zoom.
    const QImage& PageImage() const { return m_image; }
    // Zoom: 0 fits the whole page, 1 fits its width; from 2 on the entries
    // of the zoom list in percent.
    void SetZoom(int nChoice);
    // True once the user chose Print: the dialog has closed and the caller
    // runs the print job.
    bool PrintChosen() const { return m_bPrint; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Prepares the job's context for page nPage as a print job would; false
    // when the view ends the report before that page.
    bool PreparePage(UINT nPage);
    UINT FindLastPage();
    double Scale() const;
    void Draw();
    void UpdateControls();

    CView* m_pView;
    std::unique_ptr<QPrinter> m_printer;
    CDC m_jobDC;
    CPrintInfo m_info;
    bool m_bBegun = false;
    bool m_bPrint = false;
    UINT m_nPage = 1;
    UINT m_nPages = 0;
    UINT m_nDrawn = 0;
    int m_nZoom = 0;
    QImage m_image;

    QScrollArea* m_pScroll = nullptr;
    PreviewPage* m_pPage = nullptr;
    QSpinBox* m_pPageBox = nullptr;
    QLabel* m_pPageCount = nullptr;
    QComboBox* m_pZoomBox = nullptr;
    QPushButton* m_pFirst = nullptr;
    QPushButton* m_pPrev = nullptr;
    QPushButton* m_pNext = nullptr;
    QPushButton* m_pLast = nullptr;
};

// The preview open now, or null.
CPrintPreviewDialog* ActivePrintPreview();

}  // namespace zelvsc::fw
