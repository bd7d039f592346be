#pragma once
// One entry of a print job's page plan, and the placement of blocks on pages.

#include <cstdint>
#include <vector>

enum PrintItemKind : std::int32_t {
    PrintKindReader = 0,
    PrintKindCommand = 1,
    PrintKindHistory = 2,
};

struct PrintItem {
    std::int32_t nKind;   // PrintItemKind
    std::int32_t nPage;   // from 1
    std::int32_t nIndex;  // position in the reader list, command list or history
    std::int32_t nTop;    // top of the block on its page, in page units
};

// The plan, in placement order (and so in page order). The records lie
// side by side, 16 bytes each: a plan of a million blocks is 16 MB.
using PrintItemList = std::vector<PrintItem>;

// Places blocks one after the other on pages whose usable space runs from
// top0 to pageHeight. A block whose bottom would pass pageHeight goes whole to
// the next page, at top0. A block taller than that space goes alone on a page
// of its own (it is clipped at the bottom when drawn), so every call places
// exactly one block and a plan always ends.
class CPrintPlanner {
public:
    CPrintPlanner(PrintItemList& items, int top0, int pageHeight)
        : m_items(items), m_top0(top0), m_pageHeight(pageHeight), m_y(top0) {}

    void Place(PrintItemKind kind, int index, int height);
    int GetLastPage() const { return m_nLastPage; }

private:
    PrintItemList& m_items;
    int m_top0;
    int m_pageHeight;
    std::int64_t m_y;
    int m_nLastPage = 1;
};
