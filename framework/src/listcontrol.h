#pragma once
// The list control's rows, columns and Qt model.

#include <framework/listctrl.h>

#include <QAbstractTableModel>
#include <QPointer>
#include <QTreeView>

#include <array>
#include <memory>
#include <vector>

namespace zel::fw {

struct ListRow {
    std::vector<CString> texts;   // by subitem
    std::vector<int> widths;      // measured text widths by subitem
    LPARAM data = 0;
    int image = 0;
};

// Rows in chunks of at most kChunk, with the first index of each chunk:
// insert, erase and index in O(log n + kChunk).
class RowStore {
public:
    static constexpr size_t kChunk = 512;
    int size() const { return m_size; }
    ListRow* at(int i) const;
    void insert(int i, ListRow* r);
    ListRow* erase(int i);
    void clear();
    template <class F> void forEach(F f) const {
        for (const auto& c : m_chunks)
            for (ListRow* r : c) f(r);
    }
    ~RowStore() { clear(); }

private:
    size_t chunkOf(int i) const;
    void reindex(size_t from);
    std::vector<std::vector<ListRow*>> m_chunks;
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
    using QAbstractTableModel::beginInsertRows;
    using QAbstractTableModel::endInsertRows;
    using QAbstractTableModel::beginRemoveRows;
    using QAbstractTableModel::endRemoveRows;
    using QAbstractTableModel::beginResetModel;
    using QAbstractTableModel::endResetModel;
    using QAbstractTableModel::beginInsertColumns;
    using QAbstractTableModel::endInsertColumns;
    using QAbstractTableModel::beginRemoveColumns;
    using QAbstractTableModel::endRemoveColumns;
    void rowChanged(int row, int col) {
        QModelIndex i = index(row, col);
        emit dataChanged(i, i);
    }
    void headerChanged() { emit headerDataChanged(Qt::Horizontal, 0, std::max(0, columnCount() - 1)); }
private:
    ListControl* m_ctl;
};

class ListControl {
public:
    ListControl();
    ~ListControl();
    QTreeView* MakeWidget(CWnd* owner, QWidget* parent);

    RowStore rows;
    std::vector<ListColumn> cols;
    std::vector<WidthTracker> widths;   // by subitem
    DWORD style = 0;
    DWORD exStyle = 0;
    CImageList* images[3] = {nullptr, nullptr, nullptr};
    QPointer<QTreeView> view;
    ListModel model{this};

    void ApplyStyle(DWORD newStyle);
    int MeasureText(const CString& s) const;
    int ColumnOfSubItem(int sub) const;
    void SetCellText(ListRow* r, int sub, const CString& text);
    void RecomputeWidths(int sub);
    int ContentWidth(int col);
    int HeaderWidth(int col) const;
    void ApplyWidth(int col);
    bool syncingWidths = false;

private:
    mutable std::array<int, 128> m_ascii{};
    mutable bool m_asciiReady = false;
};

}  // namespace zel::fw
