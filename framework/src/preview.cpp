// The print preview: one print job of the view, open as long as the dialog,
// that draws only the page on show. The page count comes from the view's own
// OnPrepareDC, which ends the report after its last page.

#include "fw_private.h"
#include "print_private.h"

#include <framework/preview.h>
#include <framework/view.h>

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace zelvsc::fw {

namespace {

CPrintPreviewDialog* g_active = nullptr;

// Zoom list entries after "Fit page" and "Fit width", in percent.
constexpr int kZoomPercents[] = {50, 75, 100, 150, 200};
// A page image larger than this many pixels is drawn at a lower resolution
// and shown scaled: it bounds the preview's memory on any paper.
constexpr double kMaxPagePixels = 8.0 * 1024 * 1024;

}  // namespace

// The paper on screen: white, the size of the paper at the zoom, with the
// printable area's image at its place on it.
class PreviewPage : public QWidget {
public:
    explicit PreviewPage(QWidget* parent) : QWidget(parent) {}
    void Set(const QImage* image, QSize paper, QPoint origin) {
        m_image = image;
        m_origin = origin;
        setFixedSize(paper.expandedTo(QSize(1, 1)));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        if (m_image && !m_image->isNull())
            p.drawImage(QRect(m_origin, m_image->size() / m_image->devicePixelRatio()), *m_image);
        p.setPen(Qt::darkGray);
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }

private:
    const QImage* m_image = nullptr;
    QPoint m_origin;
};

CPrintPreviewDialog* ActivePrintPreview() { return g_active; }

CPrintPreviewDialog::CPrintPreviewDialog(CView* pView, std::unique_ptr<QPrinter> printer, QWidget* parent)
    : QDialog(parent), m_pView(pView), m_printer(std::move(printer)) {
    setObjectName(QStringLiteral("printPreview"));
    setWindowTitle(QStringLiteral("Print Preview"));
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    auto button = [&](const QString& text, auto onClick) {
        auto* b = new QPushButton(text, this);
        b->setAutoDefault(false);
        QObject::connect(b, &QPushButton::clicked, this, onClick);
        bar->addWidget(b);
        return b;
    };
    auto* print = button(QStringLiteral("&Print..."), [this] {
        m_bPrint = true;
        accept();
    });
    print->setObjectName(QStringLiteral("print"));
    m_pFirst = button(QStringLiteral("&First"), [this] { ShowPage(1); });
    m_pPrev = button(QStringLiteral("Pre&v Page"), [this] { ShowPage(m_nPage > 1 ? m_nPage - 1 : 1); });
    m_pPageBox = new QSpinBox(this);
    m_pPageBox->setObjectName(QStringLiteral("page"));
    m_pPageBox->setRange(1, 1);
    m_pPageBox->setKeyboardTracking(false);
    bar->addWidget(m_pPageBox);
    m_pPageCount = new QLabel(this);
    bar->addWidget(m_pPageCount);
    m_pNext = button(QStringLiteral("&Next Page"), [this] { ShowPage(m_nPage + 1); });
    m_pLast = button(QStringLiteral("&Last"), [this] { ShowPage(m_nPages); });
    m_pZoomBox = new QComboBox(this);
    m_pZoomBox->setObjectName(QStringLiteral("zoom"));
    m_pZoomBox->addItem(QStringLiteral("Fit page"));
    m_pZoomBox->addItem(QStringLiteral("Fit width"));
    for (int percent : kZoomPercents) m_pZoomBox->addItem(QStringLiteral("%1%").arg(percent));
    bar->addWidget(m_pZoomBox);
    bar->addStretch(1);
    button(QStringLiteral("&Close"), [this] { reject(); })->setObjectName(QStringLiteral("close"));
    layout->addLayout(bar);

    m_pScroll = new QScrollArea(this);
    m_pScroll->setAlignment(Qt::AlignCenter);
    m_pScroll->setBackgroundRole(QPalette::Dark);
    m_pPage = new PreviewPage(m_pScroll);
    m_pScroll->setWidget(m_pPage);
    layout->addWidget(m_pScroll, 1);

    QObject::connect(m_pPageBox, &QSpinBox::valueChanged, this, [this](int value) {
        if (static_cast<UINT>(value) != m_nPage) ShowPage(static_cast<UINT>(value));
    });
    QObject::connect(m_pZoomBox, &QComboBox::currentIndexChanged, this, [this](int index) { SetZoom(index); });
    resize(900, 1000);

    MakePrinterDC(m_jobDC, m_printer.get());
    m_info.m_bPreview = TRUE;
    m_info.m_pFrameworkPrinter = m_printer.get();
    if (m_pView) {
        m_pView->OnBeginPrinting(&m_jobDC, &m_info);
        m_bBegun = true;
    }
    g_active = this;
    UpdateControls();
}

CPrintPreviewDialog::~CPrintPreviewDialog() {
    if (g_active == this) g_active = nullptr;
    if (m_bBegun && m_pView) m_pView->OnEndPrinting(&m_jobDC, &m_info);
    m_info.m_pFrameworkPrinter = nullptr;
    m_pPage->Set(nullptr, QSize(1, 1), QPoint());
    m_image = QImage();
}

bool CPrintPreviewDialog::PreparePage(UINT nPage) {
    if (!m_pView) return false;
    m_jobDC.SetMapMode(MM_TEXT);
    m_jobDC.SetWindowOrg(0, 0);
    m_jobDC.SetViewportOrg(0, 0);
    m_info.m_nCurPage = nPage;
    m_info.m_bContinuePrinting = TRUE;
    m_pView->OnPrepareDC(&m_jobDC, &m_info);
    return m_info.m_bContinuePrinting != FALSE;
}

// The view ends its report after the last page: a doubling search for the
// first page it refuses, then halving between that and the last it took.
// Only OnPrepareDC runs, no page is drawn.
UINT CPrintPreviewDialog::FindLastPage() {
    if (!PreparePage(1)) return 0;
    UINT known = 1;
    UINT refused = 2;
    while (PreparePage(refused)) {
        known = refused;
        if (refused >= kPrintPagesUnknown / 2) return known;
        refused *= 2;
    }
    while (refused - known > 1) {
        const UINT mid = known + (refused - known) / 2;
        if (PreparePage(mid)) known = mid;
        else refused = mid;
    }
    return known;
}

// Page pixels per inch of paper for the zoom.
double CPrintPreviewDialog::Scale() const {
    const QSizeF paper = m_printer->paperRect(QPrinter::Inch).size();
    if (paper.width() <= 0 || paper.height() <= 0) return 96;
    const QSize room = m_pScroll->viewport()->size() - QSize(24, 24);
    double dpi = 96;
    if (m_nZoom == 0) dpi = std::min(room.width() / paper.width(), room.height() / paper.height());
    else if (m_nZoom == 1) dpi = (room.width() - m_pScroll->verticalScrollBar()->sizeHint().width()) / paper.width();
    else if (m_nZoom - 2 < static_cast<int>(std::size(kZoomPercents))) dpi = 96.0 * kZoomPercents[m_nZoom - 2] / 100;
    return std::max(8.0, dpi);
}

// Draws the current page as a print job would print it: the view prepares
// the context and prints the page into an image of the printable area at
// the zoom's resolution; the page's rectangle is the printer's own, so the
// plan and every position match the printed report.
void CPrintPreviewDialog::Draw() {
    if (!m_pView || !m_printer) return;
    const bool first = m_nDrawn == 0;
    const UINT page = m_nPage;
    const double scale = Scale();
    const double printerDpi = m_printer->resolution();
    const QRect area = m_printer->pageRect(QPrinter::DevicePixel).toRect();
    const QRect paper = m_printer->paperRect(QPrinter::DevicePixel).toRect();
    double dpi = scale;
    const double pixels = area.width() * dpi / printerDpi * area.height() * dpi / printerDpi;
    if (pixels > kMaxPagePixels) dpi *= std::sqrt(kMaxPagePixels / pixels);
    const int dpiInt = std::max(1, static_cast<int>(std::lround(dpi)));

    m_image = QImage();
    if (PreparePage(page)) {
        CRect rect(0, 0, m_jobDC.GetDeviceCaps(HORZRES), m_jobDC.GetDeviceCaps(VERTRES));
        m_jobDC.DPtoLP(&rect);
        const QSize size(std::max(1, static_cast<int>(std::lround(area.width() * dpiInt / printerDpi))),
                         std::max(1, static_cast<int>(std::lround(area.height() * dpiInt / printerDpi))));
        m_image = QImage(size, QImage::Format_RGB32);
        m_image.fill(Qt::white);
        {
            CDC dc;
            MakePreviewDC(dc, &m_image, dpiInt);
            m_info.m_nCurPage = page;
            m_info.m_bContinuePrinting = TRUE;
            m_pView->OnPrepareDC(&dc, &m_info);
            m_info.m_rectDraw = rect;
            m_pView->OnPrint(&dc, &m_info);
        }
        m_image.setDevicePixelRatio(dpiInt / scale);
        ++m_nDrawn;
    }
    if (first) m_nPages = FindLastPage();
    const double toScreen = scale / printerDpi;
    m_pPage->Set(&m_image,
                 QSize(static_cast<int>(std::lround(paper.width() * toScreen)),
                       static_cast<int>(std::lround(paper.height() * toScreen))),
                 QPoint(static_cast<int>(std::lround((area.left() - paper.left()) * toScreen)),
                        static_cast<int>(std::lround((area.top() - paper.top()) * toScreen))));
    UpdateControls();
}

void CPrintPreviewDialog::ShowPage(UINT nPage) {
    if (m_nDrawn > 0) nPage = std::clamp<UINT>(nPage, 1, std::max<UINT>(1, m_nPages));
    else nPage = std::max<UINT>(1, nPage);
    m_nPage = nPage;
    Draw();
    m_pScroll->verticalScrollBar()->setValue(0);
}

void CPrintPreviewDialog::SetZoom(int nChoice) {
    if (nChoice < 0 || nChoice >= 2 + static_cast<int>(std::size(kZoomPercents))) return;
    m_nZoom = nChoice;
    if (m_pZoomBox->currentIndex() != nChoice) m_pZoomBox->setCurrentIndex(nChoice);
    if (m_nDrawn > 0) Draw();
}

void CPrintPreviewDialog::UpdateControls() {
    const UINT pages = std::max<UINT>(1, m_nPages);
    const QSignalBlocker block(m_pPageBox);
    m_pPageBox->setRange(1, static_cast<int>(std::min<UINT>(pages, std::numeric_limits<int>::max())));
    m_pPageBox->setValue(static_cast<int>(std::min<UINT>(m_nPage, std::numeric_limits<int>::max())));
    m_pPageCount->setText(m_nDrawn > 0 ? QStringLiteral("of %1").arg(m_nPages) : QString());
    m_pFirst->setEnabled(m_nPage > 1);
    m_pPrev->setEnabled(m_nPage > 1);
    m_pNext->setEnabled(m_nPage < m_nPages);
    m_pLast->setEnabled(m_nPage < m_nPages);
}

void CPrintPreviewDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (m_nDrawn == 0) ShowPage(m_nPage);
}

void CPrintPreviewDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    if (m_nDrawn > 0 && m_nZoom < 2) Draw();
}

void CPrintPreviewDialog::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_PageDown: ShowPage(m_nPage + 1); return;
    case Qt::Key_PageUp: ShowPage(m_nPage > 1 ? m_nPage - 1 : 1); return;
    case Qt::Key_Home:
        if (event->modifiers() & Qt::ControlModifier) return ShowPage(1);
        break;
    case Qt::Key_End:
        if (event->modifiers() & Qt::ControlModifier) return ShowPage(m_nPages);
        break;
    default: break;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace zelvsc::fw
