#include "ui/PrintItem.h"

void CPrintPlanner::Place(PrintItemKind kind, int index, int height) {
    // Only a block that does not fit moves on; on a fresh page it stays, so
    // that a block taller than the page cannot send the plan on for ever.
    if (m_y + height > m_pageHeight && m_y != m_top0) {
        ++m_nLastPage;
        m_y = m_top0;
    }
    m_items.push_back(PrintItem{kind, m_nLastPage, index, static_cast<std::int32_t>(m_y)});
    m_y += height;
}
