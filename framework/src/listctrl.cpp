/*
 * Keeps the rows, columns, measured widths and selection of a list control and shows them through
 * a Qt table model and tree-like view. Calls on CListCtrl change the shared ListControl, whose
 * RowStore holds the rows in chunks; the model reads the same store when the view paints, and text
 * a row does not hold is asked of the owner at that moment. Row insertions and removals are
 * bracketed by the model's begin and end notices unless redraw is off, when the view goes on
 * seeing the frozen row count until one reset. Width trackers follow the cells as they change, so
 * that fitting a column rescans the rows only after its widest cell has gone. Selection and focus
 * live in Qt's selection model, so they need a view.
 */
#include "fw_private.h"
#include "imagelist_private.h"
#include "listcontrol.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPixmap>

#include <algorithm>
#include <cstring>

using namespace zelvsc::fw;

IMPLEMENT_DYNAMIC(CHeaderCtrl, CWnd)
IMPLEMENT_DYNCREATE(CListCtrl, CWnd)
IMPLEMENT_DYNAMIC(CCtrlView, CView)
IMPLEMENT_DYNCREATE(CListView, CCtrlView)

namespace zelvsc::fw {

constexpr int kCellPadding = 12;
constexpr int kHeaderPadding = 12;

// Walks the cells from the front, as their lengths vary. With "ab" of width 14 and "c" of width 7
// the block is 2, 0, 14, a, b, 1, 0, 7, c, so cell 1 starts at 3 + 2 = 5. The caller keeps sub
// within 0..m_cells, or the walk reads past the used units.
size_t ListRow::offsetOf(int sub) const {
    size_t off = 0;
    for (int i = 0; i < sub; ++i) {
        uint32_t len = static_cast<uint32_t>(m_buf[off]) | (static_cast<uint32_t>(m_buf[off + 1]) << 16);
        off += 3 + len;
    }
    return off;
}

// The view points into the row's block, so it holds only until the next set() on this row or the
// row's end. A subitem the row has no cell for reads as empty.
std::u16string_view ListRow::text(int sub) const {
    if (sub < 0 || sub >= m_cells) return {};
    size_t off = offsetOf(sub);
    uint32_t len = static_cast<uint32_t>(m_buf[off]) | (static_cast<uint32_t>(m_buf[off + 1]) << 16);
    return std::u16string_view(&m_buf[off + 3], len);
}

int ListRow::width(int sub) const {
    if (sub < 0 || sub >= m_cells) return 0;
    return m_buf[offsetOf(sub) + 2];
}

// Rewrites one cell in place and shifts the cells behind it, or moves everything to a larger
// block. Turning "ab" into "xyz" in a row of "ab" and "c" (9 units) gives before 0, oldLen 5,
// after 4 and total 10: the tail moves from unit 5 to unit 6. m_cells is 16 bits wide, so the last
// subitem allowed is 0xFFFE, which makes 0xFFFF cells.
void ListRow::set(int sub, std::u16string_view t, int w) {
    if (sub < 0 || sub > 0xFFFE) return;
    int cells = std::max<int>(m_cells, sub + 1);
    // A cell past the end leaves three units for each cell skipped. Setting subitem 2 of an empty
    // row gives before = 6, and cells 0 and 1 become zeroed headers with no text.
    size_t before = sub < m_cells ? offsetOf(sub) : m_size + 3 * static_cast<size_t>(sub - m_cells);
    size_t oldLen = sub < m_cells ? 3 + text(sub).size() : 0;
    size_t after = sub < m_cells ? m_size - before - oldLen : 0;
    size_t total = before + 3 + t.size() + after;
    // Only units in use can be copied; what lies between keep and before is the new empty cells,
    // zeroed further down.
    size_t keep = std::min<size_t>(before, m_size);
    char16_t* buf = m_buf.get();
    std::unique_ptr<char16_t[]> fresh;
    if (total > m_cap) {
        // A little room to spare: rows are usually filled cell by cell.
        size_t cap = total + 24;
        fresh = std::make_unique_for_overwrite<char16_t[]>(cap);
        if (keep) std::copy(m_buf.get(), m_buf.get() + keep, fresh.get());
        if (after) std::copy(m_buf.get() + before + oldLen, m_buf.get() + m_size, fresh.get() + before + 3 + t.size());
        buf = fresh.get();
        m_cap = static_cast<uint32_t>(cap);
    } else if (after) {
        // Old and new place of the tail can overlap, which memmove allows and a plain forward copy
        // would not. It must run before the new text is written, or a longer text would overwrite
        // the tail.
        std::memmove(buf + before + 3 + t.size(), buf + before + oldLen, after * sizeof(char16_t));
    }
    for (size_t i = keep; i < before; ++i) buf[i] = 0;  // empty cells in between
    // The length is split over two 16-bit units, low half first, as offsetOf() and text() read it
    // back.
    uint32_t len = static_cast<uint32_t>(t.size());
    buf[before] = static_cast<char16_t>(len & 0xFFFF);
    buf[before + 1] = static_cast<char16_t>(len >> 16);
    buf[before + 2] = static_cast<char16_t>(std::clamp(w, 0, 0xFFFF));
    std::copy(t.begin(), t.end(), buf + before + 3);
    // When the block grows, the old one is released only after the text is copied, so a text
    // viewing the old block is still readable up to here.
    if (fresh) m_buf = std::move(fresh);
    m_size = static_cast<uint32_t>(total);
    m_cells = static_cast<uint16_t>(cells);
}

// The row and column are not used: the whole viewport is updated. repaintPending stays set until
// the queued call runs, so further changes before then add no more calls. A hidden or frozen view
// is skipped.
void ListModel::rowChanged(int, int) {
    // One repaint for a burst of changes.
    if (m_ctl->Frozen() || !m_ctl->view || !m_ctl->view->isVisible() || m_ctl->repaintPending) return;
    m_ctl->repaintPending = true;
    ListControl* c = m_ctl;
    QMetaObject::invokeMethod(
        c->view,
        [c] {
            c->repaintPending = false;
            if (c->view) c->view->viewport()->update();
        },
        Qt::QueuedConnection);
}

// The last chunk whose first index is not above i. With starts 0, 256, 512 both 256 and 300 give
// chunk 1. Needs 0 <= i < m_size: with no chunks the subtraction would wrap.
size_t RowStore::chunkOf(int i) const {
    auto it = std::upper_bound(m_starts.begin(), m_starts.end(), i);
    return static_cast<size_t>(it - m_starts.begin()) - 1;
}

// Recomputes the first indexes from chunk `from` on, trusting the start of the chunk before it.
// Callers therefore pass the first chunk whose start or size may have changed.
void RowStore::reindex(size_t from) {
    int start = from == 0 ? 0 : m_starts[from - 1] + static_cast<int>(m_chunks[from - 1].size());
    m_starts.resize(m_chunks.size());
    for (size_t c = from; c < m_chunks.size(); ++c) {
        m_starts[c] = start;
        start += static_cast<int>(m_chunks[c].size());
    }
}

// The pointer goes into a chunk's vector, so an insert or erase may leave it dangling; look the
// entry up again afterwards.
RowStore::Entry* RowStore::entry(int i) const {
    if (i < 0 || i >= m_size) return nullptr;
    size_t c = chunkOf(i);
    return &m_chunks[c][static_cast<size_t>(i - m_starts[c])];
}

// An index outside the store is clamped to its ends. The store takes over the row, which may be
// null.
void RowStore::insert(int i, std::unique_ptr<ListRow> r, LPARAM data) {
    i = std::clamp(i, 0, m_size);
    if (m_chunks.empty()) {
        m_chunks.emplace_back();
        m_starts.push_back(0);
    }
    // chunkOf() covers existing rows only, so appending names the last chunk itself.
    size_t c = i == m_size ? m_chunks.size() - 1 : chunkOf(i);
    auto& chunk = m_chunks[c];
    chunk.insert(chunk.begin() + (i - m_starts[c]), Entry{data, r.release()});
    ++m_size;
    // At 513 entries the chunk splits into 256 that stay and 257 that move to a new chunk behind
    // it.
    if (chunk.size() > kChunk) {
        std::vector<Entry> tail(chunk.begin() + kChunk / 2, chunk.end());
        chunk.resize(kChunk / 2);
        // Rows added at the end leave every chunk behind them at this
        // size: it keeps no room it grew to.
        chunk.shrink_to_fit();
        // This may move the outer vector's elements, so the reference `chunk` must not be used
        // from here on. The 0 put into m_starts only keeps the two vectors in step; reindex()
        // fills in the real start.
        m_chunks.insert(m_chunks.begin() + static_cast<long>(c) + 1, std::move(tail));
        m_starts.insert(m_starts.begin() + static_cast<long>(c) + 1, 0);
    }
    reindex(c);
}

// Hands the row back to the caller, who now owns it. Null means either an index out of range or a
// row that had no store of its own.
std::unique_ptr<ListRow> RowStore::erase(int i) {
    if (i < 0 || i >= m_size) return nullptr;
    size_t c = chunkOf(i);
    auto& chunk = m_chunks[c];
    std::unique_ptr<ListRow> r(chunk[static_cast<size_t>(i - m_starts[c])].row);
    chunk.erase(chunk.begin() + (i - m_starts[c]));
    --m_size;
    if (chunk.empty() && m_chunks.size() > 1) {
        m_chunks.erase(m_chunks.begin() + static_cast<long>(c));
        m_starts.erase(m_starts.begin() + static_cast<long>(c));
        // Stepping back keeps c a valid chunk when the last one was removed.
        if (c > 0) --c;
    }
    reindex(c);
    return r;
}

// Takes the run chunk by chunk. With chunks of 256, rows 200..300 are 101 rows: 56 from chunk 0
// starting at 200, then 45 from chunk 1 starting at 0. A range outside the store or reversed takes
// nothing.
std::vector<std::unique_ptr<ListRow>> RowStore::erase(int first, int last) {
    std::vector<std::unique_ptr<ListRow>> gone;
    if (first < 0 || last >= m_size || first > last) return gone;
    gone.reserve(static_cast<size_t>(last - first + 1));
    const size_t from = chunkOf(first);
    size_t c = from;
    int left = last - first + 1;  // rows still to take, from index first on
    while (left > 0) {
        auto& chunk = m_chunks[c];
        // m_starts still holds the starts from before the erase, which is what `first` refers to.
        // Chunks after the first one begin beyond `first`, so they are cut from 0.
        const size_t at = static_cast<size_t>(std::max(0, first - m_starts[c]));
        const size_t n = std::min(chunk.size() - at, static_cast<size_t>(left));
        for (size_t k = at; k < at + n; ++k) gone.emplace_back(chunk[k].row);
        chunk.erase(chunk.begin() + static_cast<long>(at), chunk.begin() + static_cast<long>(at + n));
        left -= static_cast<int>(n);
        ++c;
    }
    m_size -= static_cast<int>(gone.size());
    // The chunks the run emptied go; one chunk always stays, as with erase(i).
    const auto touched = m_chunks.begin() + static_cast<long>(from);
    const auto end = m_chunks.begin() + static_cast<long>(c);
    m_chunks.erase(std::remove_if(touched, end, [](const std::vector<Entry>& chunk) { return chunk.empty(); }), end);
    if (m_chunks.empty()) m_chunks.emplace_back();
    m_starts.resize(m_chunks.size());
    // If the run emptied the chunks from `from` to the end, `from` no longer exists; the last
    // chunk left is used instead.
    reindex(std::min(from, m_chunks.size() - 1));
    return gone;
}

// The entries hold plain pointers, so the rows have to be deleted by hand before the chunks go.
void RowStore::clear() {
    for (auto& c : m_chunks)
        for (Entry& e : c) delete e.row;
    m_chunks.clear();
    m_starts.clear();
    m_size = 0;
}

// Counts how many cells share the widest width. After 30, 50, 50 max is 50 and countAtMax is 2.
// Once dirty, additions are ignored, as RecomputeWidths() will count the rows afresh.
void WidthTracker::add(int w) {
    if (dirty) return;
    if (w > max) {
        max = w;
        countAtMax = 1;
    } else if (w == max) ++countAtMax;
}

// Losing a narrower cell changes nothing. When the last cell at max goes, the next widest is
// unknown, so the tracker turns dirty rather than scanning the rows at once: many deletions then
// cost one scan, at the next ContentWidth().
void WidthTracker::remove(int w) {
    if (dirty || w < max) return;
    if (--countAtMax <= 0) dirty = true;
}

// The rows are a flat table: a valid parent has no children. While frozen the count is the one
// from when redraw was turned off, so the view's layout agrees with the model.
int ListModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return m_ctl->Frozen() ? m_ctl->frozenRows : m_ctl->rows.size();
}
int ListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_ctl->cols.size());
}

QVariant ListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return QVariant();
    // While frozen the view may still ask for rows that have since been deleted; those have no
    // entry and give an empty answer.
    const RowStore::Entry* e = m_ctl->rows.entry(index.row());
    if (!e || index.column() >= static_cast<int>(m_ctl->cols.size())) return QVariant();
    ListRow* r = e->row;
    const ListColumn& col = m_ctl->cols[index.column()];
    switch (role) {
    case Qt::DisplayRole: {
        // The text may lie in the ask buffer, which the next question overwrites, so it is copied
        // into a QString right away.
        std::u16string_view t = m_ctl->CellText(index.row(), *e, col.subItem);
        return QString::fromUtf16(t.data(), static_cast<qsizetype>(t.size()));
    }
    case Qt::DecorationRole:
        if (r && col.subItem == 0 && m_ctl->images[LVSIL_SMALL] && r->image >= 0) {
            ImageListData* d = m_ctl->images[LVSIL_SMALL]->Data();
            if (d && r->image < d->count) return QPixmap::fromImage(d->Image(r->image));
        }
        return QVariant();
    case Qt::TextAlignmentRole:
        return static_cast<int>(Qt::AlignVCenter | (col.fmt == LVCFMT_RIGHT    ? Qt::AlignRight
                                                    : col.fmt == LVCFMT_CENTER ? Qt::AlignHCenter
                                                                               : Qt::AlignLeft));
    default: return QVariant();
    }
}

QVariant ListModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal || section < 0 || section >= static_cast<int>(m_ctl->cols.size())) return QVariant();
    if (role == Qt::DisplayRole) return Q(m_ctl->cols[section].title);
    if (role == Qt::TextAlignmentRole) return static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter);
    return QVariant();
}

Qt::ItemFlags ListModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

ListControl::ListControl() = default;
ListControl::~ListControl() = default;

// Builds the view and ties it to this control's model. Styles are not applied here: the caller
// runs ApplyStyle() afterwards, as that needs the view to exist.
FlatListView* ListControl::MakeWidget(CWnd* owner, QWidget* parent) {
    auto* v = new Forwarding<FlatListView>(owner, parent);
    v->setSelectionBehavior(QAbstractItemView::SelectRows);
    v->setSelectionMode(QAbstractItemView::ExtendedSelection);
    v->setEditTriggers(QAbstractItemView::NoEditTriggers);
    v->setTextElideMode(Qt::ElideRight);
    v->setIconSize(QSize(16, 16));
    // A stretched last section would take the remaining room and override the width kept in cols.
    v->header()->setStretchLastSection(false);
    v->header()->setSectionsMovable(false);
    v->header()->setSectionResizeMode(QHeaderView::Interactive);
    v->header()->setMinimumSectionSize(0);
    v->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    v->setModel(&model);
    // Records widths the user drags. Resizes made by ApplyWidth() are kept out by syncingWidths,
    // as cols already holds the width wanted.
    QObject::connect(v->header(), &QHeaderView::sectionResized, v, [this](int i, int, int w) {
        if (!syncingWidths && i >= 0 && i < static_cast<int>(cols.size())) cols[i].width = w;
    });
    view = v;
    return v;
}

// The style is stored even without a view, since GetHeaderCtrl() reads it from here. The header
// shows only in report mode without LVS_NOCOLUMNHEADER.
void ListControl::ApplyStyle(DWORD newStyle) {
    style = newStyle;
    if (!view) return;
    view->setSelectionMode((style & LVS_SINGLESEL) ? QAbstractItemView::SingleSelection
                                                   : QAbstractItemView::ExtendedSelection);
    bool header = (style & LVS_TYPEMASK) == LVS_REPORT && !(style & LVS_NOCOLUMNHEADER);
    view->setHeaderHidden(!header);
}

namespace {

// Whether a character's advance alone is its share of a text's width: not a
// mark, a format or control character, half of a surrogate pair, or a letter
// of a script whose shaping joins or reorders.
bool MeasuresAlone(char16_t ch) {
    const QChar c(ch);
    if (c.isSurrogate() || c.isMark()) return false;
    switch (c.category()) {
    case QChar::Other_Control:
    case QChar::Other_Format: return false;
    default: break;
    }
    // Digits and the space count as Script_Common. A Hebrew or Arabic letter falls to the default,
    // so a text with one is measured whole.
    switch (c.script()) {
    case QChar::Script_Common:
    case QChar::Script_Latin:
    case QChar::Script_Greek:
    case QChar::Script_Cyrillic: return true;
    default: return false;
    }
}

}  // namespace

// Looks the character up or measures it once; the -1 for characters that cannot be measured alone
// is remembered too. m_wide belongs to m_measuredFont, so MeasureText() must have checked the font
// first and fm must be of that font.
int ListControl::CharAdvance(char16_t ch, const QFontMetrics& fm) const {
    auto it = m_wide.find(ch);
    if (it == m_wide.end()) it = m_wide.emplace(ch, MeasuresAlone(ch) ? fm.horizontalAdvance(QChar(ch)) : -1).first;
    return it->second;
}

// Adds up remembered advances, which spares shaping each cell's text. The first character marked
// -1 discards the sum and has Qt measure the whole text.
int ListControl::MeasureText(std::u16string_view s) const {
    // With no view there is no font to measure in, so each unit counts 7: "abc" gives 21.
    if (!view) return static_cast<int>(s.size()) * 7;
    const QFont& font = view->font();
    // A changed font makes both the table and m_wide stale, so they are renewed together.
    if (!m_latin1Ready || !(font == m_measuredFont)) {
        QFontMetrics fm(font);
        // Tab and the other control characters keep their own advance, as
        // texts of the list have always been measured.
        for (int c = 0; c < 256; ++c)
            m_latin1[c] = c < 128 || MeasuresAlone(char16_t(c)) ? fm.horizontalAdvance(QChar(c)) : -1;
        m_wide.clear();
        m_measuredFont = font;
        m_latin1Ready = true;
    }
    int w = 0;
    for (char16_t ch : s) {
        const int a = ch < 256 ? m_latin1[ch] : CharAdvance(ch, QFontMetrics(font));
        if (a < 0)
            return QFontMetrics(font).horizontalAdvance(QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())));
        w += a;
    }
    return w;
}

int ListControl::ColumnOfSubItem(int sub) const {
    for (size_t c = 0; c < cols.size(); ++c)
        if (cols[c].subItem == sub) return static_cast<int>(c);
    return -1;
}

// Stores the text as the row's own and keeps the column's tracker in step. The old width must be
// taken out before set() overwrites it.
void ListControl::SetCellText(ListRow* r, int sub, std::u16string_view text) {
    if (sub < 0 || sub > 0xFFFE) return;
    size_t s = static_cast<size_t>(sub);
    if (widths.size() <= s) widths.resize(s + 1);
    if (sub < r->cells()) widths[s].remove(r->width(sub));
    // Capped at what a cell's 16-bit width can hold: the tracker must be given the same number
    // that remove() will later read back from the row.
    int w = std::min(MeasureText(text), 0xFFFF);
    r->set(sub, text, w);
    // The cell no longer asks the owner.
    if (sub < 32) r->asked &= ~(1u << sub);
    widths[s].add(w);
}

// A row with no store asks for each of its cells. The owner may write into the buffer offered or
// point pszText at a text of its own, which must then outlive the use of the result.
std::u16string_view ListControl::CellText(int row, const RowStore::Entry& e, int sub) const {
    if (e.row && !e.row->Asked(sub)) return e.row->text(sub);
    if (!askText || sub < 0) return {};
    NMLVDISPINFOW info{};
    info.hdr.code = LVN_GETDISPINFOW;
    info.item.mask = LVIF_TEXT;
    info.item.iItem = row;
    info.item.iSubItem = sub;
    info.item.lParam = e.data;
    // An owner that does not answer leaves this terminator in place, and the cell reads as empty
    // instead of showing the previous answer.
    m_askBuffer[0] = 0;
    info.item.pszText = m_askBuffer.data();
    info.item.cchTextMax = static_cast<int>(m_askBuffer.size());
    askText(info);
    const char16_t* text = info.item.pszText;
    if (!text || text == LPSTR_TEXTCALLBACKW) return {};
    if (text == m_askBuffer.data()) {
        // An owner that filled the buffer to the brim left no terminator.
        m_askBuffer.back() = 0;
    }
    return std::u16string_view(text);
}

// The widths of asked cells count only upwards: a row that keeps no text
// keeps no width either, so removing it leaves the column's widest width
// as it was (a column fitted later may be wider than its cells then).
void ListControl::SetAskedCell(int row, RowStore::Entry& e, int sub) {
    if (sub < 0 || sub > 0xFFFE) return;
    const size_t s = static_cast<size_t>(sub);
    if (widths.size() <= s) widths.resize(s + 1);
    if (e.row) {
        if (sub >= 32) {
            SetCellText(e.row, sub, {});
            return;
        }
        if (sub < e.row->cells()) widths[s].remove(e.row->width(sub));
        // Marked before measuring: CellText() would otherwise return the old stored text instead
        // of asking.
        e.row->asked |= 1u << sub;
    }
    // The owner is called while e refers into the store, so its answer must not insert or delete
    // rows. A null row has nowhere to keep the width; only the tracker learns of it.
    const int w = std::min(MeasureText(CellText(row, e, sub)), 0xFFFF);
    if (e.row) e.row->set(sub, {}, w);
    widths[s].add(w);
}

// Counts the column afresh over every row and clears dirty by replacing the tracker. Rows with a
// store give their stored width; each row without one costs a question to the owner.
void ListControl::RecomputeWidths(int sub) {
    size_t s = static_cast<size_t>(sub);
    if (widths.size() <= s) widths.resize(s + 1);
    WidthTracker t;
    for (int i = 0; i < rows.size(); ++i) {
        const RowStore::Entry* e = rows.entry(i);
        t.add(e->row ? e->row->width(sub) : std::min(MeasureText(CellText(i, *e, sub)), 0xFFFF));
    }
    widths[s] = t;
}

// The width that fits the cells, rescanning only if the tracker is missing or dirty. A widest text
// of 88 gives 88 + 12 = 100, and with 16-wide small images in subitem 0 100 + 16 + 4 = 120. col
// must be a valid column.
int ListControl::ContentWidth(int col) {
    int sub = cols[col].subItem;
    size_t s = static_cast<size_t>(sub);
    if (s >= widths.size() || widths[s].dirty) RecomputeWidths(sub);
    int w = widths[s].max + kCellPadding;
    if (sub == 0 && images[LVSIL_SMALL]) w += images[LVSIL_SMALL]->GetImageSize().cx + 4;
    return w;
}

int ListControl::HeaderWidth(int col) const {
    QFont f = view ? view->header()->font() : QFont();
    return QFontMetrics(f).horizontalAdvance(Q(cols[col].title)) + kHeaderPadding;
}

// Pushes the stored width to the header. The flag keeps the sectionResized handler from writing
// back whatever size the header reports meanwhile.
void ListControl::ApplyWidth(int col) {
    if (!view) return;
    syncingWidths = true;
    view->header()->resizeSection(col, cols[col].width);
    syncingWidths = false;
}

}  // namespace zelvsc::fw

// The text question is wired at once, so the control can answer for asked cells before any widget
// exists.
CListCtrl::CListCtrl() : m_ctl(std::make_shared<ListControl>()) { AskTextsHere(); }

// Routes questions to the handler if one is set, else to OnGetDispInfo(). m_dispInfo is looked at
// on each question, so a handler set later takes effect without calling this again.
void CListCtrl::AskTextsHere() {
    m_ctl->askText = [this](NMLVDISPINFOW& info) {
        info.hdr.hwndFrom = m_hWnd;
        if (m_dispInfo) m_dispInfo(&info);
        else OnGetDispInfo(&info);
    };
}

void CListCtrl::SetDispInfoHandler(std::function<void(NMLVDISPINFOW*)> handler) { m_dispInfo = std::move(handler); }

// Leaves the buffer as CellText() emptied it, so an unanswered cell shows no text.
void CListCtrl::OnGetDispInfo(NMLVDISPINFOW*) {}
CListCtrl::~CListCtrl() = default;

QWidget* CListCtrl::CreateViewWidget(CWnd* pView, QWidget* pParent, DWORD dwStyle) {
    // The view starts with a fresh ListControl. The askText function sat in the old one, so it has
    // to be installed again; m_dispInfo belongs to CListCtrl and carries over.
    m_ctl = std::make_shared<ListControl>();
    AskTextsHere();
    FlatListView* v = m_ctl->MakeWidget(pView, pParent);
    SetViewStyle(dwStyle);
    AttachWidget(v, false);
    return v;
}

void CListCtrl::SetViewStyle(DWORD dwStyle) {
    m_fwStyle = dwStyle;
    m_ctl->ApplyStyle(dwStyle);
}

QWidget* CListCtrl::CreateWidget(QWidget* pParent, const CREATESTRUCT& cs) {
    FlatListView* v = m_ctl->MakeWidget(this, pParent);
    m_ctl->ApplyStyle(static_cast<DWORD>(cs.style));
    return v;
}

void CListCtrl::OnStyleChanged(DWORD, DWORD dwNewStyle) { m_ctl->ApplyStyle(dwNewStyle); }

// Positions past the end append. Without LVCF_SUBITEM the column shows the subitem of its final
// position.
int CListCtrl::InsertColumn(int nCol, const LVCOLUMN* p) {
    if (!p || nCol < 0) return -1;
    ListControl& c = *m_ctl;
    nCol = std::min(nCol, static_cast<int>(c.cols.size()));
    ListColumn col;
    if (p->mask & LVCF_TEXT) col.title = p->pszText;
    // Keeps the alignment bits alone. ListModel::data() compares fmt for equality, so a
    // right-aligned column with LVCFMT_IMAGE also set would otherwise be drawn left-aligned.
    if (p->mask & LVCF_FMT) col.fmt = p->fmt & 3;
    if (p->mask & LVCF_WIDTH) col.width = std::max(0, p->cx);
    col.subItem = (p->mask & LVCF_SUBITEM) ? p->iSubItem : nCol;
    c.model.beginInsertColumns(QModelIndex(), nCol, nCol);
    c.cols.insert(c.cols.begin() + nCol, col);
    c.model.endInsertColumns();
    // A new header section starts at Qt's own default size, so the stored widths are set on the
    // header again.
    for (size_t i = 0; i < c.cols.size(); ++i) c.ApplyWidth(static_cast<int>(i));
    return nCol;
}

int CListCtrl::GetColumnCount() const { return static_cast<int>(m_ctl->cols.size()); }

BOOL CListCtrl::SetColumnWidth(int nCol, int cx) {
    ListControl& c = *m_ctl;
    if (nCol < 0 || nCol >= static_cast<int>(c.cols.size())) return FALSE;
    int w;
    // Both autosize constants are negative, so they must be tested before negative widths are
    // refused.
    if (cx == LVSCW_AUTOSIZE) w = c.ContentWidth(nCol);
    else if (cx == LVSCW_AUTOSIZE_USEHEADER)
        w = std::max(c.HeaderWidth(nCol), c.rows.size() ? c.ContentWidth(nCol) : 0);
    else if (cx < 0) return FALSE;
    else w = cx;
    c.cols[nCol].width = w;
    c.ApplyWidth(nCol);
    return TRUE;
}

int CListCtrl::GetColumnWidth(int nCol) const {
    const ListControl& c = *m_ctl;
    return nCol >= 0 && nCol < static_cast<int>(c.cols.size()) ? c.cols[nCol].width : 0;
}

BOOL CListCtrl::GetColumn(int nCol, LVCOLUMN* p) const {
    const ListControl& c = *m_ctl;
    if (!p || nCol < 0 || nCol >= static_cast<int>(c.cols.size())) return FALSE;
    const ListColumn& col = c.cols[nCol];
    if (p->mask & LVCF_FMT) p->fmt = col.fmt;
    if (p->mask & LVCF_WIDTH) p->cx = col.width;
    if (p->mask & LVCF_SUBITEM) p->iSubItem = col.subItem;
    if ((p->mask & LVCF_TEXT) && p->pszText && p->cchTextMax > 0) {
        // One unit is kept for the terminator: a title of 8 characters with cchTextMax 5 gives 4
        // characters and the 0.
        int n = std::min(col.title.GetLength(), p->cchTextMax - 1);
        std::copy(col.title.begin(), col.title.begin() + n, p->pszText);
        p->pszText[n] = 0;
    }
    return TRUE;
}

CHeaderCtrl* CListCtrl::GetHeaderCtrl() {
    bool report = (m_ctl->style & LVS_TYPEMASK) == LVS_REPORT && !(m_ctl->style & LVS_NOCOLUMNHEADER);
    return report && m_ctl->view ? &m_header : nullptr;
}

// Adds a row and returns where it went, or -1 when refused. In a list of 10 rows iItem 50 appends,
// and the result is 10.
int CListCtrl::InsertItem(const LVITEM* p) {
    if (!p || p->iItem < 0 || p->iSubItem != 0) return -1;
    ListControl& c = *m_ctl;
    int at = std::min(p->iItem, c.rows.size());
    const bool asked = (p->mask & LVIF_TEXT) && p->pszText == LPSTR_TEXTCALLBACKW;
    std::unique_ptr<ListRow> row;
    // A row that only asks keeps nothing of its own.
    if (!asked || ((p->mask & LVIF_IMAGE) && p->iImage != 0)) {
        row = std::make_unique<ListRow>();
        // All bits set means every subitem asks, including those from 32 on.
        if (asked) row->asked = ~0u;
        else
            c.SetCellText(
                row.get(), 0,
                (p->mask & LVIF_TEXT) && p->pszText ? std::u16string_view(p->pszText) : std::u16string_view());
        if (p->mask & LVIF_IMAGE) row->image = p->iImage;
    }
    if (!c.Frozen()) c.model.beginInsertRows(QModelIndex(), at, at);
    // The store changes between the begin and end notices, as Qt requires; while frozen there are
    // no notices, and SetRedraw() makes up for them with a reset.
    c.rows.insert(at, std::move(row), (p->mask & LVIF_PARAM) ? p->lParam : 0);
    // Runs after the insert because the owner is asked by row index and item data, and both must
    // already be in place.
    if (asked) c.SetAskedCell(at, *c.rows.entry(at), 0);
    if (!c.Frozen()) c.model.endInsertRows();
    // Selection works on model indexes, so it waits until the new row has been announced.
    if ((p->mask & LVIF_STATE) && (p->stateMask & (LVIS_SELECTED | LVIS_FOCUSED)))
        SetItemState(at, p->state, p->stateMask);
    return at;
}

int CListCtrl::InsertItem(int nItem, LPCWSTR lpszItem) {
    LVITEM it{};
    it.mask = LVIF_TEXT;
    it.iItem = nItem;
    it.pszText = const_cast<LPWSTR>(lpszItem);
    return InsertItem(&it);
}

BOOL CListCtrl::SetItem(const LVITEM* p) {
    if (!p) return FALSE;
    ListControl& c = *m_ctl;
    RowStore::Entry* e = c.rows.entry(p->iItem);
    if (!e || p->iSubItem < 0) return FALSE;
    // A row that only asked gets a store of its own for its first own text
    // or image; its other cells go on asking.
    auto own = [e] {
        // The entry owns the row made here: it is deleted by clear() or handed out by erase().
        if (!e->row) {
            e->row = new ListRow;
            e->row->asked = ~0u;
        }
        return e->row;
    };
    if (p->iSubItem == 0 && (p->mask & LVIF_PARAM)) e->data = p->lParam;
    if ((p->mask & LVIF_TEXT) && p->pszText == LPSTR_TEXTCALLBACKW) c.SetAskedCell(p->iItem, *e, p->iSubItem);
    else if (p->mask & LVIF_TEXT)
        c.SetCellText(own(), p->iSubItem, p->pszText ? std::u16string_view(p->pszText) : std::u16string_view());
    // GetItem() reports image 0 for a row without a store, so setting 0 there allocates nothing.
    if (p->iSubItem == 0 && (p->mask & LVIF_IMAGE) && (e->row || p->iImage != 0)) own()->image = p->iImage;
    if (p->mask & LVIF_STATE) SetItemState(p->iItem, p->state, p->stateMask);
    int col = c.ColumnOfSubItem(p->iSubItem);
    if (col >= 0) c.model.rowChanged(p->iItem, col);
    return TRUE;
}

BOOL CListCtrl::GetItem(LVITEM* p) const {
    if (!p) return FALSE;
    const RowStore::Entry* e = m_ctl->rows.entry(p->iItem);
    if (!e || p->iSubItem < 0) return FALSE;
    // The text is copied into the caller's buffer, cut to cchTextMax - 1 units and terminated,
    // also when it is the owner's answer.
    if ((p->mask & LVIF_TEXT) && p->pszText && p->pszText != LPSTR_TEXTCALLBACKW && p->cchTextMax > 0) {
        const std::u16string_view t = m_ctl->CellText(p->iItem, *e, p->iSubItem);
        const size_t n = std::min(t.size(), static_cast<size_t>(p->cchTextMax - 1));
        std::copy(t.begin(), t.begin() + static_cast<long>(n), p->pszText);
        p->pszText[n] = 0;
    }
    if (p->mask & LVIF_PARAM) p->lParam = e->data;
    if (p->mask & LVIF_IMAGE) p->iImage = e->row ? e->row->image : 0;
    if (p->mask & LVIF_STATE) p->state = GetItemState(p->iItem, p->stateMask);
    return TRUE;
}

// LPSTR_TEXTCALLBACKW passes through to SetItem() and makes the cell ask the owner; null stores an
// empty text.
BOOL CListCtrl::SetItemText(int nItem, int nSubItem, LPCWSTR lpszText) {
    LVITEM it{};
    it.mask = LVIF_TEXT;
    it.iItem = nItem;
    it.iSubItem = nSubItem;
    it.pszText = const_cast<LPWSTR>(lpszText ? lpszText : u"");
    return SetItem(&it);
}

CString CListCtrl::GetItemText(int nItem, int nSubItem) const {
    const RowStore::Entry* e = m_ctl->rows.entry(nItem);
    return e ? CString(m_ctl->CellText(nItem, *e, nSubItem)) : CString();
}

BOOL CListCtrl::SetItemData(int nItem, DWORD_PTR dwData) {
    RowStore::Entry* e = m_ctl->rows.entry(nItem);
    if (!e) return FALSE;
    e->data = static_cast<LPARAM>(dwData);
    return TRUE;
}

// A missing row also gives 0, so 0 alone does not tell whether the row exists.
DWORD_PTR CListCtrl::GetItemData(int nItem) const {
    RowStore::Entry* e = m_ctl->rows.entry(nItem);
    return e ? static_cast<DWORD_PTR>(e->data) : 0;
}

BOOL CListCtrl::DeleteItem(int nItem) {
    ListControl& c = *m_ctl;
    if (nItem < 0 || nItem >= c.rows.size()) return FALSE;
    if (!c.Frozen()) c.model.beginRemoveRows(QModelIndex(), nItem, nItem);
    // The row is kept alive past the erase because its cell widths are still needed for the
    // trackers below.
    const std::unique_ptr<ListRow> r = c.rows.erase(nItem);
    if (!c.Frozen()) c.model.endRemoveRows();
    if (r)
        for (int s = 0; s < r->cells() && static_cast<size_t>(s) < c.widths.size(); ++s)
            c.widths[s].remove(r->width(s));
    return TRUE;
}

// One notice to the view for the whole run: Qt's model walks its table of
// persistent indexes at every notice, and that table keeps the size it once
// grew to (a selection of many ranges leaves it large).
BOOL CListCtrl::DeleteItems(int nFirst, int nLast) {
    ListControl& c = *m_ctl;
    if (nFirst < 0 || nLast >= c.rows.size() || nFirst > nLast) return FALSE;
    if (!c.Frozen()) c.model.beginRemoveRows(QModelIndex(), nFirst, nLast);
    const std::vector<std::unique_ptr<ListRow>> gone = c.rows.erase(nFirst, nLast);
    if (!c.Frozen()) c.model.endRemoveRows();
    for (const std::unique_ptr<ListRow>& r : gone)
        for (int s = 0; r && s < r->cells() && static_cast<size_t>(s) < c.widths.size(); ++s)
            c.widths[s].remove(r->width(s));
    return TRUE;
}

BOOL CListCtrl::DeleteAllItems() {
    ListControl& c = *m_ctl;
    if (!c.Frozen()) c.model.beginResetModel();
    c.rows.clear();
    if (!c.Frozen()) c.model.endResetModel();
    // With no rows left the widest width is known to be 0, so the trackers start clean instead of
    // dirty and need no scan.
    for (auto& w : c.widths) w = WidthTracker{};
    return TRUE;
}

int CListCtrl::GetItemCount() const { return m_ctl->rows.size(); }

// Many rows added or removed at once: with redraw off the view hears of
// none of them (each notice would make it lay out every row again at the
// next event), and redraw on resets it once to the rows as they are.
void CListCtrl::SetRedraw(BOOL bRedraw) {
    ListControl& c = *m_ctl;
    if (!bRedraw) {
        // Turning redraw off twice keeps the first count, the one the view still knows.
        if (!c.Frozen()) c.frozenRows = c.rows.size();
        return;
    }
    if (!c.Frozen()) return;
    // The reset must begin while the old count is still reported and end once the real one is. It
    // also clears Qt's selection and current row.
    c.model.beginResetModel();
    c.frozenRows = -1;
    c.model.endResetModel();
}

static QItemSelectionModel* Sel(const ListControl& c) { return c.view ? c.view->selectionModel() : nullptr; }

// Returns the selected rows as sorted, separate, inclusive spans. Ranges 5..8, 0..3 and 4..4 come
// out as the single span 0..8, since neighbours are joined too.
std::vector<std::pair<int, int>> CListCtrl::GetSelectedSpans() const {
    std::vector<std::pair<int, int>> spans;
    QItemSelectionModel* sm = Sel(*m_ctl);
    if (!sm) return spans;
    const int count = m_ctl->rows.size();
    for (const QItemSelectionRange& range : sm->selection()) {
        if (range.parent().isValid()) continue;
        const int top = std::max(0, range.top());
        // While redraw is off the selection may still name rows already deleted, so it is clipped
        // to the rows that exist.
        const int bottom = std::min(count - 1, range.bottom());
        if (top <= bottom) spans.emplace_back(top, bottom);
    }
    // Ranges may overlap or come in any order.
    std::sort(spans.begin(), spans.end());
    std::size_t kept = 0;
    // Merges in place: kept does not run ahead of the span being read, so no unread span is
    // overwritten.
    for (const auto& span : spans) {
        if (kept > 0 && span.first <= spans[kept - 1].second + 1)
            spans[kept - 1].second = std::max(spans[kept - 1].second, span.second);
        else spans[kept++] = span;
    }
    spans.resize(kept);
    return spans;
}

// Item -1 stands for all rows when selecting; focus needs a single row. Without a view there is no
// selection model and the call fails.
BOOL CListCtrl::SetItemState(int nItem, UINT nState, UINT nMask) {
    ListControl& c = *m_ctl;
    QItemSelectionModel* sm = Sel(c);
    if (!sm || nItem < -1 || nItem >= c.rows.size()) return FALSE;
    if (nMask & LVIS_SELECTED) {
        auto flag = (nState & LVIS_SELECTED) ? QItemSelectionModel::Select : QItemSelectionModel::Deselect;
        if (nItem == -1 && !(nState & LVIS_SELECTED)) {
            sm->clearSelection();
        } else if (nItem == -1) {
            if (c.rows.size() > 0)
                sm->select(QItemSelection(c.model.index(0, 0), c.model.index(c.rows.size() - 1, 0)),
                           flag | QItemSelectionModel::Rows);
        } else {
            sm->select(c.model.index(nItem, 0), flag | QItemSelectionModel::Rows);
        }
    }
    if ((nMask & LVIS_FOCUSED) && nItem >= 0) {
        // NoUpdate moves the focus without touching the selection, which the mask treats
        // separately.
        if (nState & LVIS_FOCUSED) sm->setCurrentIndex(c.model.index(nItem, 0), QItemSelectionModel::NoUpdate);
        else if (sm->currentIndex().row() == nItem) sm->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
    return TRUE;
}

// Reports selection and focus alone, and those only where the mask asks for them.
UINT CListCtrl::GetItemState(int nItem, UINT nMask) const {
    const ListControl& c = *m_ctl;
    QItemSelectionModel* sm = Sel(c);
    if (!sm || nItem < 0 || nItem >= c.rows.size()) return 0;
    UINT s = 0;
    if ((nMask & LVIS_SELECTED) && sm->isRowSelected(nItem, QModelIndex())) s |= LVIS_SELECTED;
    if ((nMask & LVIS_FOCUSED) && sm->currentIndex().row() == nItem) s |= LVIS_FOCUSED;
    return s;
}

DWORD CListCtrl::SetExtendedStyle(DWORD dwNewStyle) {
    DWORD old = m_ctl->exStyle;
    m_ctl->exStyle = dwNewStyle;
    return old;
}

// The control keeps the pointer without owning it, so the image list must outlive its use here.
// nType indexes the three slots of images.
CImageList* CListCtrl::SetImageList(CImageList* pImageList, int nType) {
    if (nType < 0 || nType > 2) return nullptr;
    CImageList* old = m_ctl->images[nType];
    m_ctl->images[nType] = pImageList;
    if (m_ctl->view) m_ctl->view->viewport()->update();
    return old;
}

LRESULT CListCtrl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
        DWORD mask = static_cast<DWORD>(wParam);
        DWORD old = m_ctl->exStyle;
        DWORD v = static_cast<DWORD>(lParam);
        // Only the bits in the mask change; a mask of 0 replaces the whole style. With old 0x21,
        // mask 0x20 and value 0 the result is 0x01.
        SetExtendedStyle(mask ? ((old & ~mask) | (v & mask)) : v);
        return old;
    }
    case LVM_SETIMAGELIST: {
        CImageList* old =
            SetImageList(CImageList::FromHandle(reinterpret_cast<HIMAGELIST>(lParam)), static_cast<int>(wParam));
        return reinterpret_cast<LRESULT>(old ? old->GetSafeHandle() : nullptr);
    }
    default: return CWnd::WindowProc(message, wParam, lParam);
    }
}

// Control views.

void CCtrlView::OnDraw(CDC*) {}
void CCtrlView::OnPaint() { Default(); }

QWidget* CListView::CreateWidget(QWidget* pParent, const CREATESTRUCT& cs) {
    QWidget* widget = CCtrlViewOf::CreateWidget(pParent, cs);
    // Questions go to the view rather than to the inner control, and hwndFrom is overwritten with
    // the view's own window to match.
    m_ctrl.SetDispInfoHandler([this](NMLVDISPINFOW* pInfo) {
        pInfo->hdr.hwndFrom = m_hWnd;
        OnGetDispInfo(pInfo);
    });
    return widget;
}

void CListView::OnGetDispInfo(NMLVDISPINFOW*) {}
