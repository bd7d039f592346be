/*
 * Shows a model as a flat table under a header, with every row the same height, so a row's place
 * is simple arithmetic: row * height - scroll offset. Hit testing, painting, selection and
 * scrolling all share that height from rowHeight(), while the header supplies the place, width and
 * order of the columns. Scroll bars count pixels, and updateGeometries sets their ranges. Row and
 * column changes go through LayoutChanged, which gathers them into one such update per event-loop
 * turn.
 */
#include "flatlistview.h"

#include <QEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QTimer>

#include <algorithm>

namespace zelvsc::fw {

FlatListView::FlatListView(QWidget* parent)
    : QAbstractItemView(parent), m_header(new QHeaderView(Qt::Horizontal, this)) {
    m_header->setSectionsClickable(false);
    m_header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setSelectionBehavior(SelectRows);
    setVerticalScrollMode(ScrollPerPixel);
    setHorizontalScrollMode(ScrollPerPixel);
    // Resizing or adding sections changes the total width, and with it the horizontal scroll
    // range.
    QObject::connect(m_header, &QHeaderView::sectionResized, this, [this] { LayoutChanged(); });
    QObject::connect(m_header, &QHeaderView::sectionCountChanged, this, [this] { LayoutChanged(); });
    QObject::connect(m_header, &QHeaderView::geometriesChanged, this, [this] { updateGeometries(); });
}

// The header is a child: QWidget's destructor deletes it after this view has
// become a plain QWidget, and its last signals must not reach this view then.
FlatListView::~FlatListView() { QObject::disconnect(m_header, nullptr, this, nullptr); }

void FlatListView::setModel(QAbstractItemModel* model) {
    QAbstractItemView::setModel(model);
    m_header->setModel(model);
    // The cached height came from the old model's first row; -1 makes rowHeight() measure again.
    m_rowHeight = -1;
    updateGeometries();
}

void FlatListView::setHeaderHidden(bool hide) {
    m_header->setHidden(hide);
    updateGeometries();
}

int FlatListView::RowCount() const { return model() ? model()->rowCount(rootIndex()) : 0; }

// The tallest cell of row 0 stands for all rows: size hints of 18, 22 and 20 give 22. Later data
// changes do not alter it; a new model, font or style does.
int FlatListView::rowHeight() const {
    if (m_rowHeight > 0) return m_rowHeight;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    int h = 0;
    const int columns = model() ? model()->columnCount(rootIndex()) : 0;
    if (RowCount() > 0) {
        for (int c = 0; c < columns; ++c) {
            const QModelIndex index = model()->index(0, c, rootIndex());
            h = std::max(h, itemDelegateForIndex(index)->sizeHint(option, index).height());
        }
    }
    // Used when there is no row, or no usable hint: a font height of 16 and icons of 24 give 26.
    if (h <= 0) h = std::max(fontMetrics().height(), iconSize().height()) + 2;
    // Measured once there are rows to measure: an empty list guesses.
    if (RowCount() > 0) m_rowHeight = h;
    return h;
}

int FlatListView::sizeHintForRow(int) const { return rowHeight(); }

// Takes a viewport y and returns -1 above the viewport or below the last row. With height 20 and
// offset 50, y = 15 gives 65 / 20 = row 3. The sum is done in 64 bits because the offset may be
// close to the int limit.
int FlatListView::RowAtY(int y) const {
    const int h = rowHeight();
    if (y < 0 || h <= 0) return -1;
    const long long row = (static_cast<long long>(y) + verticalOffset()) / h;
    return row < RowCount() ? static_cast<int>(row) : -1;
}

QRect FlatListView::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.parent() != rootIndex()) return {};
    const int h = rowHeight();
    // Row 200,000,000 at height 20 lies at 4,000,000,000, beyond int. The clamp to half the int
    // range below leaves room for adding the height to y.
    const long long y = static_cast<long long>(index.row()) * h - verticalOffset();
    return QRect(m_header->sectionViewportPosition(index.column()),
                 static_cast<int>(std::clamp<long long>(y, INT32_MIN / 2, INT32_MAX / 2)),
                 m_header->sectionSize(index.column()), h);
}

void FlatListView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid()) return;
    // Rows added in this turn are not in the scroll range yet; without the update the clamp below
    // would stop short of them.
    if (m_layoutPending) updateGeometries();
    const int h = rowHeight();
    const long long top = static_cast<long long>(index.row()) * h;
    const int view = viewport()->height();
    QScrollBar* bar = verticalScrollBar();
    long long value = bar->value();
    switch (hint) {
    case PositionAtTop: value = top; break;
    case PositionAtBottom: value = top + h - view; break;
    // With height 20 and a view of 100, row 10 starts at 200 and the bar goes to 200 - 40 = 160,
    // which leaves 40 pixels on either side.
    case PositionAtCenter: value = top - (view - h) / 2; break;
    // Moves as little as possible: a row above the view goes to its top edge, one below to its
    // bottom edge, and a row fully in view does not move.
    case EnsureVisible:
        if (top < value) value = top;
        else if (top + h > value + view) value = top + h - view;
        break;
    }
    bar->setValue(static_cast<int>(std::clamp<long long>(value, bar->minimum(), bar->maximum())));
    const int left = m_header->sectionPosition(index.column());
    const int width = m_header->sectionSize(index.column());
    QScrollBar* hbar = horizontalScrollBar();
    if (left < hbar->value()) hbar->setValue(left);
    else if (left + width > hbar->value() + viewport()->width())
        hbar->setValue(std::min(left, left + width - viewport()->width()));
}

QModelIndex FlatListView::indexAt(const QPoint& point) const {
    const int row = RowAtY(point.y());
    // The header adds its own offset to x, so this is right only while that offset equals the
    // horizontal scroll bar's value, which updateGeometries and scrollContentsBy see to.
    const int column = m_header->logicalIndexAt(point.x());
    if (row < 0 || column < 0 || !model()) return {};
    return model()->index(row, column, rootIndex());
}

QModelIndex FlatListView::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
    const int rows = RowCount();
    if (rows == 0 || !model()) return {};
    const QModelIndex current = currentIndex();
    // -1 stands for no current row; from there MoveDown lands on row 0.
    const int row = current.isValid() ? current.row() : -1;
    const int column = current.isValid() ? current.column() : 0;
    // Whole rows that fit, at least one, so paging moves even in a view lower than a row. A view
    // of 100 with height 20 pages by 5, from row 3 to row 8.
    const int page = std::max(1, viewport()->height() / std::max(1, rowHeight()));
    int to = row;
    switch (action) {
    case MoveUp:
    case MovePrevious: to = row < 0 ? 0 : row - 1; break;
    case MoveDown:
    case MoveNext: to = row + 1; break;
    case MovePageUp: to = row - page; break;
    case MovePageDown: to = row < 0 ? page - 1 : row + page; break;
    case MoveHome: to = 0; break;
    case MoveEnd: to = rows - 1; break;
    case MoveLeft:
    // Left and right keep the row and column, as the selection works by whole rows.
    case MoveRight: to = std::max(row, 0); break;
    }
    // The cases above may overshoot either end; the clamp brings them back to a real row.
    return model()->index(std::clamp(to, 0, rows - 1), column, rootIndex());
}

int FlatListView::horizontalOffset() const { return horizontalScrollBar()->value(); }
int FlatListView::verticalOffset() const { return verticalScrollBar()->value(); }

void FlatListView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
    if (!model() || !selectionModel()) return;
    const int rows = RowCount();
    const int columns = model()->columnCount(rootIndex());
    if (rows == 0 || columns == 0) return;
    const QRect r = rect.normalized();
    const int h = std::max(1, rowHeight());
    // Viewport pixels become row numbers, and parts above the first row count as row 0. With
    // height 20 and offset 50, a rectangle from y = 5 to 34 covers 55 / 20 = 2 to 84 / 20 = 4.
    const long long first = (std::max(0LL, static_cast<long long>(r.top()) + verticalOffset())) / h;
    const long long last = (std::max(0LL, static_cast<long long>(r.bottom()) + verticalOffset())) / h;
    if (first >= rows) {
        // The rectangle lies below the last row. The empty selection is still passed on, so a
        // command that clears the old selection takes effect.
        selectionModel()->select(QItemSelection(), command);
        return;
    }
    const int top = static_cast<int>(first);
    const int bottom = static_cast<int>(std::min<long long>(last, rows - 1));
    // Spans all columns whatever the rectangle's width, so that paintEvent's isRowSelected test
    // can succeed.
    const QItemSelection selection(model()->index(top, 0, rootIndex()),
                                   model()->index(bottom, columns - 1, rootIndex()));
    selectionModel()->select(selection, command);
}

QRegion FlatListView::visualRegionForSelection(const QItemSelection& selection) const {
    QRegion region;
    const int h = rowHeight();
    const long long offset = verticalOffset();
    const int view = viewport()->height();
    for (const QItemSelectionRange& range : selection) {
        if (range.parent() != rootIndex()) continue;
        // Both ends are cut to one row height outside the view, so a huge selection still fits in
        // int. With height 20, view 100 and offset 1000, rows 0 to 999,999 give -20 to 120. Ranges
        // wholly outside end with bottom <= top and are skipped.
        const long long top = std::max<long long>(static_cast<long long>(range.top()) * h - offset, -h);
        const long long bottom = std::min<long long>(static_cast<long long>(range.bottom() + 1) * h - offset, view + h);
        if (bottom <= top) continue;
        region += QRect(0, static_cast<int>(top), viewport()->width(), static_cast<int>(bottom - top));
    }
    return region;
}

void FlatListView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const int rows = RowCount();
    const int columns = model() ? model()->columnCount(rootIndex()) : 0;
    if (rows == 0 || columns == 0) return;
    const int h = rowHeight();
    const QRect area = event->rect();
    const int first = RowAtY(std::max(0, area.top()));
    if (first < 0) return;  // the area lies below the last row
    const int lastY = RowAtY(area.bottom());
    // -1 here means the area reaches past the last row, so painting ends with that row.
    const int last = lastY < 0 ? rows - 1 : lastY;
    QStyleOptionViewItem base;
    initViewItemOption(&base);
    const QModelIndex current = currentIndex();
    QItemSelectionModel* selection = selectionModel();
    const bool focused = hasFocus();
    const QStyle::State enabled = isEnabled() ? QStyle::State_Enabled : QStyle::State_None;
    for (int row = first; row <= last; ++row) {
        const long long y = static_cast<long long>(row) * h - verticalOffset();
        // Asked once per row and shared by its cells.
        const bool selected = selection && selection->isRowSelected(row, rootIndex());
        // Walks the columns in the order shown on screen and maps each to its model column, so
        // moved sections paint correctly.
        for (int visual = 0; visual < m_header->count(); ++visual) {
            const int column = m_header->logicalIndex(visual);
            if (m_header->isSectionHidden(column)) continue;
            const QRect cell(m_header->sectionViewportPosition(column), static_cast<int>(y),
                             m_header->sectionSize(column), h);
            if (!cell.intersects(area)) continue;
            const QModelIndex index = model()->index(row, column, rootIndex());
            // A fresh copy for each cell, so state flags set for one do not carry over to the
            // next.
            QStyleOptionViewItem option = base;
            option.rect = cell;
            option.state |= enabled;
            if (selected) option.state |= QStyle::State_Selected;
            if (focused) option.state |= QStyle::State_Active;
            // Every cell of the current row gets the focus state, not just the current cell.
            if (focused && current.isValid() && current.row() == row) option.state |= QStyle::State_HasFocus;
            itemDelegateForIndex(index)->paint(&painter, option, index);
        }
    }
}

void FlatListView::updateGeometries() {
    const int headerHeight = m_header->isHidden() ? 0 : m_header->sizeHint().height();
    // Must come before the viewport's geometry is read, because the margin moves and shrinks the
    // viewport. The header is then placed in the strip this frees above it.
    setViewportMargins(0, headerHeight, 0, 0);
    const QRect vg = viewport()->geometry();
    m_header->setGeometry(vg.left(), vg.top() - headerHeight, vg.width(), headerHeight);
    m_header->setOffset(horizontalScrollBar()->value());
    const int h = rowHeight();
    const long long content = static_cast<long long>(RowCount()) * h;
    const int view = viewport()->height();
    QScrollBar* bar = verticalScrollBar();
    bar->setSingleStep(h);
    bar->setPageStep(view);
    // The largest value puts the last row at the bottom edge: 2000 pixels of rows in a view of 300
    // give 1700. Rows that all fit give 0.
    bar->setRange(0, static_cast<int>(std::clamp<long long>(content - view, 0, INT32_MAX)));
    QScrollBar* hbar = horizontalScrollBar();
    hbar->setSingleStep(20);
    hbar->setPageStep(viewport()->width());
    hbar->setRange(0, std::max(0, m_header->length() - viewport()->width()));
    // Left until last because the base class places open editors, which needs the new offsets.
    QAbstractItemView::updateGeometries();
}

void FlatListView::scrollContentsBy(int dx, int dy) {
    // The header is not inside the viewport, so scrolling the viewport does not move it; its
    // offset has to follow.
    if (dx) m_header->setOffset(horizontalScrollBar()->value());
    viewport()->scroll(dx, dy);
}

// Row changes move no item of the view's own: the scroll range follows once
// per event-loop turn.
void FlatListView::LayoutChanged() {
    // Further calls in the same turn change nothing: a thousand inserts lead to one update.
    if (m_layoutPending) return;
    m_layoutPending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the work, so a change that arrives during the update queues another one.
        m_layoutPending = false;
        updateGeometries();
        viewport()->update();
    });
}

void FlatListView::rowsInserted(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsInserted(parent, start, end);
    LayoutChanged();
}

void FlatListView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
    // The rows are still in the model at this point. The deferred update counts them after the
    // removal, where an immediate one would still include them.
    LayoutChanged();
}

void FlatListView::reset() {
    QAbstractItemView::reset();
    LayoutChanged();
}

void FlatListView::doItemsLayout() {
    QAbstractItemView::doItemsLayout();
    updateGeometries();
    viewport()->update();
}

void FlatListView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        // The height was measured with the old font or style.
        m_rowHeight = -1;
        LayoutChanged();
    }
    QAbstractItemView::changeEvent(event);
}

}  // namespace zelvsc::fw
