// The printing members of CCmdListView: a report of the document's readers,
// command records and history, planned once per job and drawn page by page
// with CPrintUtility.

#include "ui/CmdListView.h"

#include <algorithm>

#include <framework/dc.h>
#include <framework/gdi.h>
#include <framework/print.h>

#include "document/ZelVirtualSmartCardDoc.h"
#include "readers/CSCReader.h"
#include "ui/CPrintUtility.h"

BOOL CCmdListView::OnPreparePrinting(CPrintInfo* pInfo) { return DoPreparePrinting(pInfo); }

void CCmdListView::OnBeginPrinting(CDC* pDC, CPrintInfo* pInfo) {
    CListView::OnBeginPrinting(pDC, pInfo);
    m_bLayoutDone = FALSE;
    m_nLastPage = -1;
    PrintItemList().swap(m_printItems);
}

void CCmdListView::OnPrepareDC(CDC* pDC, CPrintInfo* pInfo) {
    CListView::OnPrepareDC(pDC, pInfo);
    if (!pDC || !pInfo) return;
    // Before the plan exists m_nLastPage is -1, which as an unsigned number
    // lets every page continue.
    pInfo->m_bContinuePrinting = TRUE;
    if (pInfo->m_nCurPage > static_cast<UINT>(m_nLastPage)) pInfo->m_bContinuePrinting = FALSE;

    // One page unit is one pixel of the screen.
    CClientDC screen(this);
    pDC->SetMapMode(MM_ANISOTROPIC);
    pDC->SetWindowExt(screen.GetDeviceCaps(LOGPIXELSX), screen.GetDeviceCaps(LOGPIXELSY));
    pDC->SetViewportExt(pDC->GetDeviceCaps(LOGPIXELSX), pDC->GetDeviceCaps(LOGPIXELSY));
}

void CCmdListView::BuildPrintPlan(CDC* pDC, int nTop0, int nPageHeight) {
    auto* pDoc = dynamic_cast<CZelVirtualSmartCardDoc*>(GetDocument());
    PrintItemList().swap(m_printItems);
    CPrintUtility util;
    if (pDoc)
        m_printItems.reserve(pDoc->GetReaders().GetCount() + pDoc->GetCommands().size() + pDoc->GetHistory().size());
    CPrintPlanner planner(m_printItems, nTop0, nPageHeight);
    if (pDoc) {
        CSCReader& readers = pDoc->GetReaders();
        for (UINT i = 0;; ++i) {
            const ReaderInfo* pReader = readers.GetReader(i);
            if (!pReader) break;
            planner.Place(PrintKindReader, static_cast<int>(i), util.GetReaderHeight(pDC, pReader));
        }
        const CommandList& commands = pDoc->GetCommands();
        const std::size_t nCommands = commands.size();
        // Each record lives on its own in the heap: asking for the ones a
        // few places ahead keeps the pass from waiting on memory at every
        // record (a million records take a few tens of milliseconds).
        // The data's size may sit in the record's second cache line.
        constexpr std::size_t kAhead = 32;
        for (std::size_t i = 0; i < nCommands; ++i) {
            if (i + kAhead < nCommands) {
                const char* ahead = reinterpret_cast<const char*>(commands[i + kAhead].get());
                __builtin_prefetch(ahead);
                __builtin_prefetch(ahead + sizeof(CommandRecord) - 1);
            }
            const CommandRecord* pRecord = pDoc->GetCommand(i);
            if (!pRecord) break;
            planner.Place(PrintKindCommand, static_cast<int>(i), util.GetCommandHeight(pDC, pRecord));
        }
        const std::size_t nEntries = pDoc->GetHistory().size();
        for (std::size_t i = 0; i < nEntries; ++i) {
            if (!pDoc->GetHistoryEntry(i)) break;
            planner.Place(PrintKindHistory, static_cast<int>(i), util.GetHistoryHeight(pDC, static_cast<int>(i)));
        }
    }
    m_nLastPage = planner.GetLastPage();
    m_bLayoutDone = TRUE;
}

int CCmdListView::BlockHeight(CPrintUtility& util, const PrintItem& item) const {
    auto* pDoc = dynamic_cast<CZelVirtualSmartCardDoc*>(GetDocument());
    switch (item.nKind) {
    case PrintKindReader: return util.GetReaderHeight(nullptr, nullptr);
    case PrintKindCommand:
        return util.GetCommandHeight(nullptr, pDoc ? pDoc->GetCommand(static_cast<std::size_t>(item.nIndex)) : nullptr);
    default: return util.GetHistoryHeight(nullptr, item.nIndex);
    }
}

void CCmdListView::OnPrint(CDC* pDC, CPrintInfo* pInfo) {
    auto* pDoc = dynamic_cast<CZelVirtualSmartCardDoc*>(GetDocument());
    if (!pDC || !pInfo || !pDoc) return;

    const CRect rcPage(pInfo->m_rectDraw);
    const int nWidth = rcPage.Width();
    const int nHeight = rcPage.Height();

    // The page is composed off-screen in page units and reaches the printer
    // in one copy, which the printer's mapping scales to its resolution.
    CDC memDC;
    memDC.CreateCompatibleDC(pDC);
    CBitmap bitmap;
    bitmap.CreateCompatibleBitmap(pDC, nWidth, nHeight);
    CBitmap* pOldBitmap = memDC.SelectObject(&bitmap);
    memDC.FillSolidRect(&rcPage, RGB(255, 255, 255));
    // On the white page an opaque text background changes nothing but
    // doubles what the printer receives.
    memDC.SetBkMode(TRANSPARENT);

    CPrintUtility util;
    const int nHeader = util.PrintPageHeader(&memDC, rcPage);
    const int nFooter = util.PrintPageNumber(&memDC, pInfo);
    // Blocks end above the page number, so that a full page never prints
    // over it; a block taller than the page is cut off there.
    const int nBottom = nHeight - nFooter;
    if (!m_bLayoutDone) BuildPrintPlan(&memDC, nHeader + nFooter, nBottom);

    // The plan is in page order: only this page's stretch is visited.
    const auto first =
        std::lower_bound(m_printItems.begin(), m_printItems.end(), pInfo->m_nCurPage,
                         [](const PrintItem& item, UINT page) { return static_cast<UINT>(item.nPage) < page; });
    CSCReader& readers = pDoc->GetReaders();
    // Every block ends above the page number by the plan, except one taller
    // than the page: that one is cut off there afterwards.
    bool bCut = false;
    for (auto it = first; it != m_printItems.end() && static_cast<UINT>(it->nPage) == pInfo->m_nCurPage; ++it)
        bCut = bCut || it->nTop + BlockHeight(util, *it) > nBottom;
    for (auto it = first; it != m_printItems.end() && static_cast<UINT>(it->nPage) == pInfo->m_nCurPage; ++it) {
        const PrintItem& item = *it;
        switch (item.nKind) {
        case PrintKindReader:
            util.PrintReader(&memDC, readers.GetReader(static_cast<UINT>(item.nIndex)), item.nTop);
            break;
        case PrintKindCommand:
            if (const CommandRecord* pRecord = pDoc->GetCommand(static_cast<std::size_t>(item.nIndex))) {
                const ReaderInfo* pReader = readers.GetReader(static_cast<UINT>(pRecord->readerIndex));
                util.PrintCommand(&memDC, pReader, pRecord, item.nIndex, item.nTop);
            }
            break;
        case PrintKindHistory:
            util.PrintHistory(&memDC, pDoc->GetHistoryEntry(static_cast<std::size_t>(item.nIndex)), item.nIndex,
                              item.nTop);
            break;
        default: break;
        }
    }

    if (bCut) {
        memDC.FillSolidRect(0, nBottom, nWidth, nHeight - nBottom, RGB(255, 255, 255));
        util.PrintPageNumber(&memDC, pInfo);
    }
    pDC->BitBlt(0, 0, nWidth, nHeight, &memDC, 0, 0, SRCCOPY);
    memDC.SelectObject(pOldBitmap);
    bitmap.DeleteObject();
    memDC.DeleteDC();
}

void CCmdListView::OnEndPrinting(CDC* pDC, CPrintInfo* pInfo) {
    PrintItemList().swap(m_printItems);
    m_bLayoutDone = FALSE;
    m_nLastPage = -1;
    CListView::OnEndPrinting(pDC, pInfo);
}
