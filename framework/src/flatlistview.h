#pragma once
// The widget of a report-mode list: rows of one height under a header, laid
// out by arithmetic alone. It keeps nothing per row (Qt's tree view keeps an
// item of 40 bytes for every row and lays all of them out at each reset), so
// a list of a million rows costs the view no memory and no pause.

#include <QAbstractItemView>
#include <QHeaderView>

namespace zelvsc::fw {

class FlatListView : public QAbstractItemView {
public:
    explicit FlatListView(QWidget* parent = nullptr);
    ~FlatListView() override;

    QHeaderView* header() const { return m_header; }
    void setHeaderHidden(bool hide);
    bool isHeaderHidden() const { return m_header->isHidden(); }
    // The height of every row: the tallest size hint of the first row's
    // cells, or of an empty cell without rows.
    int rowHeight() const;

    void setModel(QAbstractItemModel* model) override;
    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    void reset() override;
    void doItemsLayout() override;

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex&) const override { return false; }
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void paintEvent(QPaintEvent* event) override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void changeEvent(QEvent* event) override;
    int sizeHintForRow(int row) const override;

private:
    int RowCount() const;
    int RowAtY(int y) const;  // -1 outside the rows
    void LayoutChanged();
    QHeaderView* m_header;
    mutable int m_rowHeight = -1;  // -1 until measured
    bool m_layoutPending = false;
};

}  // namespace zelvsc::fw
