#pragma once
// Measures and draws the blocks of a printed report: the page header and
// number, a reader, a command record with its data in hexadecimal, a history
// line. All positions and font heights are page units (1/96 inch at the usual
// display resolution). Stateless: the view makes one for each page.

#include <framework/afxtypes.h>
#include <framework/cstring.h>

class CDC;
class CFont;
class CPrintInfo;
struct CommandRecord;
struct HistoryEntry;
struct ReaderInfo;

class CPrintUtility {
public:
    CPrintUtility() = default;
    virtual ~CPrintUtility();

    // Block heights; the context is not used.
    virtual int GetReaderHeight(CDC* pDC, const ReaderInfo* pReader);
    // 106 without data, else 146 + 14 × ((size − 1) / 32).
    virtual int GetCommandHeight(CDC* pDC, const CommandRecord* pRecord);
    // 30 for the first history line (it carries the section title), else 14.
    virtual int GetHistoryHeight(CDC* pDC, int nPosition);

    // Draws "Page: N" at the bottom left; the height it takes, or 0 without
    // print information.
    virtual int PrintPageNumber(CDC* pDC, CPrintInfo* pInfo);
    // Draws the title, the maker's address and the rule; the header height.
    virtual int PrintPageHeader(CDC* pDC, const RECT& rcPage);
    // The block drawers draw nothing for a missing reader, record or entry.
    virtual void PrintReader(CDC* pDC, const ReaderInfo* pReader, int nTop);
    virtual void PrintCommand(CDC* pDC, const ReaderInfo* pReader, const CommandRecord* pRecord, int nPosition,
                              int nTop);
    virtual void PrintHistory(CDC* pDC, const HistoryEntry* pEntry, int nPosition, int nTop);

    // "Data out", "Eject", "Load", else "Unknown".
    static CString GetTypeText(const CommandRecord* pRecord);
    // "Process", "Not process", else "Unknown".
    static CString GetStatusText(const CommandRecord* pRecord);

protected:
    // Draws text in Arial at (x, y), or ending 10 units left of x when
    // right-aligned; returns its extent ((0, 0) without a context).
    CSize PrintText(CDC* pDC, const CString& text, int nHeight, BOOL bItalic, COLORREF color, int x, int y,
                    BOOL bRightAlign = FALSE);
    // A solid black line 1 unit wide from (10, y1) to (x2, y2).
    void PrintLine(CDC* pDC, int y1, int x2, int y2);
    // One dump line: each byte as two digits in cells of 7 units, bytes 4
    // units apart.
    void PrintHexBytes(CDC* pDC, int nTop, const BYTE* pBytes, int nCount, int nLeft);
    // A new Arial font of that cell height, owned by the caller.
    CFont* CreateArialFont(int nHeight, BOOL bItalic);
};
