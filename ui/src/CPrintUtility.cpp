/*
 * Draws each block from its top downwards, placing every row by the measured height of the text
 * before it, while the height functions answer from fixed numbers without measuring. The two sides
 * are tied only by arithmetic, so a row, gap or font changed in a drawer needs the same change in
 * its height function, or planned blocks overlap. Text goes through PrintText, except the
 * hexadecimal digits, which PrintHexBytes draws with one font per dump line. Whatever is selected
 * into the context is put back before the function returns.
 */
#include "ui/CPrintUtility.h"

#include <algorithm>
#include <memory>
#include <string>

#include <framework/dc.h>
#include <framework/gdi.h>
#include <framework/print.h>

#include "document/HistoryEntry.h"
#include "readers/CSCReader.h"
#include "res/resource.h"
#include "util/CommandRecord.h"

namespace {

constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
// The literal 14s in the height functions and in the digit cells of PrintHexBytes stand for this
// same height, so they have to change with it.
constexpr int kTextHeight = 14;
constexpr int kPageNumberHeight = 12;
constexpr int kBytesPerLine = 32;

// A reader's text counts as missing when it is empty (a service that could
// not be read, for one); the drawers show "?" (or nothing) for it.
const char16_t* TextOf(const std::u16string& s) { return s.empty() ? nullptr : s.c_str(); }

CString OrQuestionMark(const char16_t* s) { return s ? CString(s) : CString(u"?"); }

CString LoadResourceString(UINT nID) {
    CString s;
    s.LoadString(nID);
    return s;
}

}  // namespace

CPrintUtility::~CPrintUtility() = default;

int CPrintUtility::GetReaderHeight(CDC*, const ReaderInfo*) { return 92; }

// Data adds 40 units to the 106: a gap of 10, the dump title with its 2 units, and the first dump
// line. Taking size − 1 keeps a full line from counting twice: 32 bytes give 146, 33 give 160.
int CPrintUtility::GetCommandHeight(CDC*, const CommandRecord* pRecord) {
    if (!pRecord || pRecord->dataSize() == 0) return 106;
    return 146 + 14 * static_cast<int>((pRecord->dataSize() - 1) / kBytesPerLine);
}

// The 30 is the title's 14, a gap of 2 and the entry's own line of 14, as PrintHistory lays them
// out.
int CPrintUtility::GetHistoryHeight(CDC*, int nPosition) { return nPosition == 0 ? 30 : 14; }

CFont* CPrintUtility::CreateArialFont(int nHeight, BOOL bItalic) {
    LOGFONT lf{};
    // A positive height asks for the cell height; a negative one would ask for the character
    // height and give taller lines.
    lf.lfHeight = nHeight;
    lf.lfItalic = bItalic ? 1 : 0;
    const char16_t face[] = u"Arial";
    std::copy(std::begin(face), std::end(face), lf.lfFaceName);
    auto* pFont = new CFont;
    pFont->CreateFontIndirect(&lf);
    return pFont;
}

CSize CPrintUtility::PrintText(CDC* pDC, const CString& text, int nHeight, BOOL bItalic, COLORREF color, int x, int y,
                               BOOL bRightAlign) {
    CSize extent(0, 0);
    if (!pDC) return extent;
    std::unique_ptr<CFont> font(CreateArialFont(nHeight, bItalic));
    CFont* pOldFont = pDC->SelectObject(font.get());
    COLORREF oldColor = pDC->SetTextColor(color);
    // The extent depends on the selected font, so it is measured only after SelectObject.
    extent = pDC->GetTextExtent(text);
    // For x = 800 and a text 150 wide, drawing starts at 640 and ends at 790.
    if (bRightAlign) x = x - extent.cx - 10;
    pDC->TextOut(x, y, text);
    pDC->SetTextColor(oldColor);
    // The font is deleted when this function returns, and a font must not be deleted while it is
    // selected into a context.
    pDC->SelectObject(pOldFont);
    return extent;
}

void CPrintUtility::PrintLine(CDC* pDC, int y1, int x2, int y2) {
    if (!pDC) return;
    CPen pen(PS_SOLID, 1, kBlack);
    CPen* pOldPen = pDC->SelectObject(&pen);
    pDC->MoveTo(10, y1);
    pDC->LineTo(x2, y2);
    // Deselects the pen before its destructor runs.
    pDC->SelectObject(pOldPen);
}

int CPrintUtility::PrintPageNumber(CDC* pDC, CPrintInfo* pInfo) {
    if (!pInfo) return 0;
    CString text = CString::Formatted(u"Page: %d", static_cast<int>(pInfo->m_nCurPage));
    // The top lies one font height above the bottom edge: for a bottom of 1000 it is 988.
    CSize size =
        PrintText(pDC, text, kPageNumberHeight, FALSE, kBlack, 10, pInfo->m_rectDraw.bottom - kPageNumberHeight);
    return size.cy + 2;
}

int CPrintUtility::PrintPageHeader(CDC* pDC, const RECT& rcPage) {
    CSize title = PrintText(pDC, LoadResourceString(IDS_APP_NAME), kTextHeight, TRUE, kBlack, 10, 10);
    PrintText(pDC, LoadResourceString(IDS_MAKER_ADDRESS), kTextHeight, TRUE, kBlue, rcPage.right, 10, TRUE);
    int lineY = 10 + title.cy;
    PrintLine(pDC, lineY, rcPage.right, lineY);
    // A title 14 high puts the rule at 24 and gives a header height of 36.
    return lineY + 12;
}

void CPrintUtility::PrintReader(CDC* pDC, const ReaderInfo* pReader, int nTop) {
    if (!pReader) return;
    const char16_t* name = TextOf(pReader->name);
    CSize title = PrintText(pDC, CString::Formatted(u"Reader name: %s", OrQuestionMark(name).c_str()), kTextHeight,
                            FALSE, kBlack, 10, nTop);
    PrintLine(pDC, nTop + title.cy + 1, 10 + title.cx, nTop + title.cy + 1);

    const int labelTop = nTop + title.cy + 2;
    const char16_t* labels[] = {u"Vendor:", u"Manufacture:", u"Service:", u"Reg. Path:"};
    // The labels are measured as they are drawn, so the value column can start 10 units right of
    // the widest: labels begin at 10, and a widest of 70 puts the values at 90.
    int widest = 0;
    int y = labelTop;
    for (const char16_t* label : labels) {
        CSize s = PrintText(pDC, label, kTextHeight, FALSE, kBlack, 10, y);
        widest = std::max(widest, static_cast<int>(s.cx));
        y += s.cy;
    }
    // The values are matched to the labels by position only, so both arrays must keep the same
    // order.
    const CString values[] = {OrQuestionMark(TextOf(pReader->vendor)), OrQuestionMark(TextOf(pReader->product)),
                              OrQuestionMark(TextOf(pReader->service)), OrQuestionMark(TextOf(pReader->regPath))};
    y = labelTop;
    for (const CString& value : values) y += PrintText(pDC, value, kTextHeight, FALSE, kBlack, widest + 20, y).cy;
}

void CPrintUtility::PrintCommand(CDC* pDC, const ReaderInfo* pReader, const CommandRecord* pRecord, int, int nTop) {
    if (!pRecord) return;
    // The cast makes item numbers from 2^31 on print as negative, as in the command list.
    CSize item = PrintText(pDC, CString::Formatted(u"Item: %08d", static_cast<int>(pRecord->cmdId)), kTextHeight, FALSE,
                           kBlack, 10, nTop);
    // Without a reader the underline runs 10 units past the item text; with one it ends where the
    // reader name ends.
    int end = item.cx + 20;
    int h = item.cy;
    if (pReader) {
        // A missing name leaves the place after the label blank here, where PrintReader shows "?".
        const char16_t* name = TextOf(pReader->name);
        CSize reader = PrintText(pDC, CString::Formatted(u"Reader name: %s", name ? name : u""), kTextHeight, FALSE,
                                 kBlack, item.cx + 20, nTop);
        end = item.cx + 20 + reader.cx;
        h = reader.cy;
    }
    PrintLine(pDC, nTop + h + 1, end, nTop + h + 1);

    const int labelTop = nTop + h + 2;
    const char16_t* labels[] = {u"Item type:", u"Description:", u"Status:", u"Data out size:"};
    int widest = 0;
    int y = labelTop;
    for (const char16_t* label : labels) {
        CSize s = PrintText(pDC, label, kTextHeight, FALSE, kBlack, 10, y);
        widest = std::max(widest, static_cast<int>(s.cx));
        y += s.cy;
    }
    const std::uint32_t size = pRecord->dataSize();
    const CString values[] = {GetTypeText(pRecord), CString(pRecord->description), GetStatusText(pRecord),
                              size > 0 ? CString::Formatted(u"%08d", static_cast<int>(size)) : CString(u"[Empty]")};
    y = labelTop;
    int lastY = y;
    int lastHeight = 0;
    for (const CString& value : values) {
        lastY = y;
        lastHeight = PrintText(pDC, value, kTextHeight, FALSE, kBlack, widest + 20, y).cy;
        y += lastHeight;
    }
    if (size == 0) return;

    const int yb = lastY + lastHeight + 10;
    CSize title = PrintText(pDC, u"Data out buffer:", kTextHeight, FALSE, kBlack, 10, yb);
    PrintLine(pDC, yb + 1 + title.cy, title.cx + 10, yb + 1 + title.cy);
    y = yb + 2;
    // The loop adds the previous row's height before drawing, so starting with the title's height
    // puts the first dump line just below the title.
    int prev = title.cy;
    // Rounds up, so a partial last line is counted: 33 bytes give (33 + 31) / 32 = 2 lines, the
    // second with offset 0x00000020 and one byte.
    const std::uint32_t lines = (size + kBytesPerLine - 1) / kBytesPerLine;
    for (std::uint32_t n = 0; n < lines; ++n) {
        y += prev;
        const std::uint32_t first = kBytesPerLine * n;
        CSize offset = PrintText(pDC, CString::Formatted(u"0x%08X:", first), kTextHeight, FALSE, kBlack, 10, y);
        const int count = static_cast<int>(std::min<std::uint32_t>(kBytesPerLine, size - first));
        PrintHexBytes(pDC, y, pRecord->data.data() + first, count, offset.cx + 20);
        prev = offset.cy;
    }
}

void CPrintUtility::PrintHexBytes(CDC* pDC, int nTop, const BYTE* pBytes, int nCount, int nLeft) {
    if (!pDC || !pBytes) return;
    std::unique_ptr<CFont> font(CreateArialFont(kTextHeight, FALSE));
    CFont* pOldFont = pDC->SelectObject(font.get());
    COLORREF oldColor = pDC->SetTextColor(kBlack);
    static const char16_t kDigits[] = u"0123456789ABCDEF";
    CRect cell(nLeft, nTop, nLeft + 7, nTop + 14);
    for (int i = 0; i < nCount; ++i) {
        // Unclipped: a digit fills its cell, and a clip for every digit
        // would become a state change of its own in the printer's output.
        pDC->DrawText(&kDigits[pBytes[i] >> 4], 1, &cell, DT_CENTER | DT_NOCLIP);
        cell.left = cell.right;
        cell.right = cell.left + 7;
        pDC->DrawText(&kDigits[pBytes[i] & 0x0F], 1, &cell, DT_NOCLIP);
        // A byte advances 7 + 7 + 4 = 18 units: with nLeft 100 its digits stand at 100 and 107,
        // and the next byte starts at 118.
        cell.left = cell.right + 4;
        cell.right = cell.left + 7;
    }
    pDC->SetTextColor(oldColor);
    pDC->SelectObject(pOldFont);
}

void CPrintUtility::PrintHistory(CDC* pDC, const HistoryEntry* pEntry, int nPosition, int nTop) {
    if (!pEntry) return;
    int y = nTop;
    if (nPosition == 0) {
        CSize title = PrintText(pDC, u"History", kTextHeight, FALSE, kBlack, 10, nTop);
        PrintLine(pDC, nTop + title.cy + 1, 10 + title.cx, nTop + title.cy + 1);
        y = nTop + title.cy + 2;
    }
    const SYSTEMTIME& t = pEntry->time;
    CSize time = PrintText(pDC,
                           CString::Formatted(u"Time: %02d:%02d:%02d.%03d", int(t.wHour), int(t.wMinute),
                                              int(t.wSecond), int(t.wMilliseconds)),
                           kTextHeight, FALSE, kBlack, 10, y);
    // TextOut does not wrap, so an entry takes one line however long its text is, as the fixed
    // height of 14 expects.
    PrintText(pDC, CString(pEntry->text), kTextHeight, FALSE, kBlack, time.cx + 20, y);
}

CString CPrintUtility::GetTypeText(const CommandRecord* pRecord) {
    if (pRecord) {
        switch (pRecord->dataType) {
        case TypeDataOut: return u"Data out";
        case TypeEject: return u"Eject";
        case TypeLoad: return u"Load";
        default: break;
        }
    }
    return u"Unknown";
}

// A null record and any other status share the last return; the list's third text, "Data load",
// has no counterpart here.
CString CPrintUtility::GetStatusText(const CommandRecord* pRecord) {
    if (pRecord) {
        switch (pRecord->status) {
        case StatusProcessed: return u"Process";
        case StatusPending: return u"Not process";
        default: break;
        }
    }
    return u"Unknown";
}
