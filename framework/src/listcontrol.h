#pragma once
// The list control's rows, columns and Qt model.

#include <framework/listctrl.h>

#include <QAbstractTableModel>
#include <QFont>
#include <QFontMetrics>
#include <QPointer>

#include "flatlistview.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <memory>
#include <vector>

namespace zelvsc::fw {

// One row, its cells packed in one block: for each subitem its length (two
// units), its measured width (one unit, saturated) and its characters. A
// list of 100,000 rows thus costs one allocation per row.
class ListRow {
public:
    int image = 0;
    // Subitems below 32 whose text the owner gives (LPSTR_TEXTCALLBACK);
    // their stored text is empty, their width the one last measured.
    uint32_t asked = 0;
    bool Asked(int sub) const { return sub >= 0 && (sub >= 32 ? asked == ~0u : ((asked >> sub) & 1u) != 0); }

    int cells() const { return m_cells; }
    std::u16string_view text(int sub) const;
    int width(int sub) const;
    void set(int sub, std::u16string_view text, int width);

private:
    size_t offsetOf(int sub) const;
    std::unique_ptr<char16_t[]> m_buf;
    uint32_t m_size = 0;  // units used in m_buf
    uint32_t m_cap = 0;   // units allocated
    uint16_t m_cells = 0;
};

// Rows in chunks of at most kChunk, with the first index of each chunk:
// insert, erase and index in O(log n + kChunk). The item data sits next to
// the row pointer, so that searches over it touch no row. The store owns
// its rows: they come in and go out as unique_ptr (null for a row whose
// every cell is asked of the owner), and what it still holds
// goes with clear() or the store (Entry stays a plain pair, so that chunks
// shift by memmove).
class RowStore {
public:
    static constexpr size_t kChunk = 512;
    struct Entry {
        LPARAM data;
        ListRow* row;
    };
    int size() const { return m_size; }
    ListRow* at(int i) const {
        Entry* e = entry(i);
        return e ? e->row : nullptr;
    }
    Entry* entry(int i) const;
    void insert(int i, std::unique_ptr<ListRow> r, LPARAM data);
    std::unique_ptr<ListRow> erase(int i);
    // Rows first..last (inclusive, within the store), in row order; the
    // chunk index is rebuilt once for the whole run.
    std::vector<std::unique_ptr<ListRow>> erase(int first, int last);
    void clear();
    template <class F>
    void forEach(F f) const {
        for (const auto& c : m_chunks)
            for (const Entry& e : c) f(e.row);
    }
    RowStore() = default;
    RowStore(const RowStore&) = delete;
    RowStore& operator=(const RowStore&) = delete;
    ~RowStore() { clear(); }

private:
    size_t chunkOf(int i) const;
    void reindex(size_t from);
    mutable std::vector<std::vector<Entry>> m_chunks;
    std::vector<int> m_starts;
    int m_size = 0;
};

struct ListColumn {
    CString title;
    int fmt = LVCFMT_LEFT;
    int width = 100;
    int subItem = 0;
};

// Widest measured width of a column's cells, kept as the rows change.
struct WidthTracker {
    int max = 0;
    int countAtMax = 0;
    bool dirty = false;
    void add(int w);
    void remove(int w);
};

class ListControl;

class ListModel : public QAbstractTableModel {
public:
    explicit ListModel(ListControl* c) : m_ctl(c) {}
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    using QAbstractTableModel::beginInsertColumns;
    using QAbstractTableModel::beginInsertRows;
    using QAbstractTableModel::beginRemoveColumns;
    using QAbstractTableModel::beginRemoveRows;
    using QAbstractTableModel::beginResetModel;
    using QAbstractTableModel::endInsertColumns;
    using QAbstractTableModel::endInsertRows;
    using QAbstractTableModel::endRemoveColumns;
    using QAbstractTableModel::endRemoveRows;
    using QAbstractTableModel::endResetModel;
    // A changed cell repaints the view when it shows; telling the view
    // the changed index would cost it a search through all rows.
    void rowChanged(int row, int col);
    void headerChanged() { emit headerDataChanged(Qt::Horizontal, 0, std::max(0, columnCount() - 1)); }

private:
    ListControl* m_ctl;
};

class ListControl {
public:
    ListControl();
    ~ListControl();
    FlatListView* MakeWidget(CWnd* owner, QWidget* parent);

    RowStore rows;
    std::vector<ListColumn> cols;
    std::vector<WidthTracker> widths;  // by subitem
    DWORD style = 0;
    DWORD exStyle = 0;
    CImageList* images[3] = {nullptr, nullptr, nullptr};
    QPointer<FlatListView> view;
    ListModel model{this};
    bool repaintPending = false;
    // While redraw is off (SetRedraw(FALSE)) the view is told nothing and
    // sees the row count it had then; turning it on resets the view once.
    int frozenRows = -1;
    bool Frozen() const { return frozenRows >= 0; }

    // The owner's LVN_GETDISPINFO (CListCtrl's or the list view's).
    std::function<void(NMLVDISPINFOW&)> askText;
    // A cell's text: its own, or the owner's answer, valid until the next
    // question.
    std::u16string_view CellText(int row, const RowStore::Entry& e, int sub) const;
    // Makes the cell's text the owner's and measures it.
    void SetAskedCell(int row, RowStore::Entry& e, int sub);

    void ApplyStyle(DWORD newStyle);
    int MeasureText(std::u16string_view s) const;
    int ColumnOfSubItem(int sub) const;
    void SetCellText(ListRow* r, int sub, std::u16string_view text);
    void RecomputeWidths(int sub);
    int ContentWidth(int col);
    int HeaderWidth(int col) const;
    void ApplyWidth(int col);
    bool syncingWidths = false;

private:
    mutable std::array<char16_t, 1024> m_askBuffer{};
    // Advances of single characters in the font they were measured with:
    // Latin-1 in a table, other characters as met. -1 marks a character
    // that only shaping the whole text measures right.
    int CharAdvance(char16_t ch, const QFontMetrics& fm) const;
    mutable std::array<int, 256> m_latin1{};
    mutable std::unordered_map<char16_t, int> m_wide;
    mutable QFont m_measuredFont;
    mutable bool m_latin1Ready = false;
};

}  // namespace zelvsc::fw
