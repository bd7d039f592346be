/*
 * Provides the tree control on a QTreeWidget, addressed through HTREEITEM handles. TreeControl
 * holds the widget, the lookup of live items and the image lists; CTreeCtrl's methods turn handles
 * into items through it. Each inserted item is entered in the lookup and must leave it when
 * deleted, since a handle is resolved there before its item is touched. The caller's data and the
 * two image indexes are stored on the item itself under private roles.
 */
#include "fw_private.h"
#include "imagelist_private.h"

#include <framework/treectrl.h>

#include <QHeaderView>
#include <QPointer>
#include <QTreeWidget>

using namespace zelvsc::fw;

IMPLEMENT_DYNCREATE(CTreeCtrl, CWnd)
IMPLEMENT_DYNCREATE(CTreeView, CCtrlView)

namespace zelvsc::fw {

constexpr int kDataRole = Qt::UserRole;
constexpr int kImageRole = Qt::UserRole + 1;
constexpr int kSelImageRole = Qt::UserRole + 2;

class TreeControl {
public:
    // Becomes null by itself when Qt destroys the widget, which is why methods test it before use.
    QPointer<QTreeWidget> view;
    HandleLookup<QTreeWidgetItem, HTREEITEM> live;  // the items of this tree
    // Indexed by TVSIL_NORMAL (0) and TVSIL_STATE (2), hence three slots. The lists are borrowed:
    // nothing here deletes them, so they must outlive their use by RefreshIcon.
    CImageList* images[3] = {nullptr, nullptr, nullptr};

    QTreeWidget* MakeWidget(CWnd* owner, QWidget* parent) {
        auto* t = new Forwarding<QTreeWidget>(owner, parent);
        t->setHeaderHidden(true);
        t->setColumnCount(1);
        t->setSelectionMode(QAbstractItemView::SingleSelection);
        t->setEditTriggers(QAbstractItemView::NoEditTriggers);
        t->setUniformRowHeights(true);
        t->setIconSize(QSize(16, 16));
        t->setRootIsDecorated(false);
        view = t;
        return t;
    }

    // The result can be null, and callers must check it before using the item.
    QTreeWidgetItem* Item(HTREEITEM h) const { return live.Find(h); }
    static HTREEITEM Handle(const QTreeWidgetItem* i) { return decltype(live)::HandleOf(i); }

    void ApplyStyle(DWORD style) {
        if (!view) return;
        // Expanders at the top level need TVS_LINESATROOT together with either buttons or lines;
        // TVS_HASBUTTONS alone does not show them.
        view->setRootIsDecorated((style & TVS_LINESATROOT) && (style & (TVS_HASBUTTONS | TVS_HASLINES)));
        view->setItemsExpandable(true);
    }

    // Renders the item's two image indexes into one icon, for the normal and the selected state.
    // An index outside the list is skipped: with 4 images, -1 and 4 add nothing. Without a list
    // the icon is cleared.
    void RefreshIcon(QTreeWidgetItem* i) {
        CImageList* l = images[TVSIL_NORMAL];
        ImageListData* d = l ? l->Data() : nullptr;
        int img = i->data(0, kImageRole).toInt();
        int sel = i->data(0, kSelImageRole).toInt();
        if (!d) {
            i->setIcon(0, QIcon());
            return;
        }
        QIcon icon;
        if (img >= 0 && img < d->count) icon.addPixmap(QPixmap::fromImage(d->Image(img)), QIcon::Normal);
        if (sel >= 0 && sel < d->count) icon.addPixmap(QPixmap::fromImage(d->Image(sel)), QIcon::Selected);
        i->setIcon(0, icon);
    }

    // Takes the item and its whole subtree out of the lookup. It has to run before the item is
    // deleted, because Qt deletes the children along with their parent and their handles would
    // still look live.
    void Forget(QTreeWidgetItem* i) {
        live.Leave(i);
        for (int k = 0; k < i->childCount(); ++k) Forget(i->child(k));
    }
};

}  // namespace zelvsc::fw

// The state exists from construction, so methods can use m_ctl before there is a widget; they then
// find a null view.
CTreeCtrl::CTreeCtrl() : m_ctl(std::make_shared<TreeControl>()) {}
CTreeCtrl::~CTreeCtrl() = default;

// Builds the tree widget for another window, pView, which becomes its owner, while this object
// works on it. The fresh TreeControl drops earlier handles and image lists. MakeWidget must
// precede SetViewStyle, as ApplyStyle does nothing without a view.
QWidget* CTreeCtrl::CreateViewWidget(CWnd* pView, QWidget* pParent, DWORD dwStyle) {
    m_ctl = std::make_shared<TreeControl>();
    QTreeWidget* t = m_ctl->MakeWidget(pView, pParent);
    SetViewStyle(dwStyle);
    AttachWidget(t, false);
    return t;
}

void CTreeCtrl::SetViewStyle(DWORD dwStyle) {
    m_fwStyle = dwStyle;
    m_ctl->ApplyStyle(dwStyle);
}

QWidget* CTreeCtrl::CreateWidget(QWidget* pParent, const CREATESTRUCT& cs) {
    QTreeWidget* t = m_ctl->MakeWidget(this, pParent);
    m_ctl->ApplyStyle(static_cast<DWORD>(cs.style));
    return t;
}

void CTreeCtrl::OnStyleChanged(DWORD, DWORD dwNewStyle) { m_ctl->ApplyStyle(dwNewStyle); }

// Returns null when there is no widget or the parent handle is unknown. A null parent means the
// top level, like TVI_ROOT. Fields not named in the mask become 0, so an item without image
// indexes shows the list's first image.
HTREEITEM CTreeCtrl::InsertItem(const TVINSERTSTRUCT* p) {
    TreeControl& c = *m_ctl;
    if (!p || !c.view) return nullptr;
    QTreeWidgetItem* parent = nullptr;
    if (p->hParent && p->hParent != TVI_ROOT) {
        parent = c.Item(p->hParent);
        if (!parent) return nullptr;
    }
    auto* item = new QTreeWidgetItem();
    const TVITEM& it = p->item;
    if (it.mask & TVIF_TEXT) item->setText(0, Q(it.pszText));
    item->setData(0, kDataRole, QVariant::fromValue<qlonglong>((it.mask & TVIF_PARAM) ? it.lParam : 0));
    item->setData(0, kImageRole, (it.mask & TVIF_IMAGE) ? it.iImage : 0);
    item->setData(0, kSelImageRole, (it.mask & TVIF_SELECTEDIMAGE) ? it.iSelectedImage : 0);
    int count = parent ? parent->childCount() : c.view->topLevelItemCount();
    int at = count;
    if (p->hInsertAfter == TVI_FIRST) at = 0;
    else if (p->hInsertAfter == TVI_SORT) {
        // Finds the first sibling with a greater text, so equal texts keep their order of
        // insertion: "b" into "a", "b", "c" goes to index 2. This assumes that the siblings are
        // already sorted. The comparison is case-sensitive.
        at = 0;
        while (at < count && (parent ? parent->child(at) : c.view->topLevelItem(at))->text(0) <= item->text(0)) ++at;
    } else if (p->hInsertAfter && p->hInsertAfter != TVI_LAST) {
        QTreeWidgetItem* after = c.Item(p->hInsertAfter);
        // An unknown item, or one under another parent, leaves the position at the end.
        if (after && after->parent() == parent)
            at = (parent ? parent->indexOfChild(after) : c.view->indexOfTopLevelItem(after)) + 1;
    }
    if (parent) parent->insertChild(at, item);
    else c.view->insertTopLevelItem(at, item);
    c.live.Enter(item);
    c.RefreshIcon(item);
    // Done after insertion because Qt ignores setExpanded on an item that is not yet in a tree.
    if ((it.mask & TVIF_STATE) && (it.stateMask & TVIS_EXPANDED)) item->setExpanded((it.state & TVIS_EXPANDED) != 0);
    return TreeControl::Handle(item);
}

HTREEITEM CTreeCtrl::InsertItem(UINT nMask, LPCWSTR lpszItem, int nImage, int nSelectedImage, UINT nState,
                                UINT nStateMask, LPARAM lParam, HTREEITEM hParent, HTREEITEM hInsertAfter) {
    TVINSERTSTRUCT is{};
    is.hParent = hParent;
    is.hInsertAfter = hInsertAfter;
    is.item.mask = nMask;
    is.item.pszText = const_cast<LPWSTR>(lpszItem);
    is.item.iImage = nImage;
    is.item.iSelectedImage = nSelectedImage;
    is.item.state = nState;
    is.item.stateMask = nStateMask;
    is.item.lParam = lParam;
    return InsertItem(&is);
}

BOOL CTreeCtrl::SetItemData(HTREEITEM hItem, DWORD_PTR dwData) {
    QTreeWidgetItem* i = m_ctl->Item(hItem);
    if (!i) return FALSE;
    i->setData(0, kDataRole, QVariant::fromValue<qlonglong>(static_cast<qlonglong>(dwData)));
    return TRUE;
}

// An unknown handle gives 0, which looks the same as a stored 0.
DWORD_PTR CTreeCtrl::GetItemData(HTREEITEM hItem) const {
    QTreeWidgetItem* i = m_ctl->Item(hItem);
    return i ? static_cast<DWORD_PTR>(i->data(0, kDataRole).toLongLong()) : 0;
}

CString CTreeCtrl::GetItemText(HTREEITEM hItem) const {
    QTreeWidgetItem* i = m_ctl->Item(hItem);
    return i ? C(i->text(0)) : CString();
}

BOOL CTreeCtrl::GetItemImage(HTREEITEM hItem, int& nImage, int& nSelectedImage) const {
    QTreeWidgetItem* i = m_ctl->Item(hItem);
    if (!i) return FALSE;
    nImage = i->data(0, kImageRole).toInt();
    nSelectedImage = i->data(0, kSelImageRole).toInt();
    return TRUE;
}

// A null handle empties the whole tree, just like TVI_ROOT, so a caller with a failed lookup must
// not pass its result on.
BOOL CTreeCtrl::DeleteItem(HTREEITEM hItem) {
    TreeControl& c = *m_ctl;
    if (!c.view) return FALSE;
    if (hItem == TVI_ROOT || !hItem) {
        c.view->clear();
        c.live.LeaveAll();
        return TRUE;
    }
    QTreeWidgetItem* i = c.Item(hItem);
    if (!i) return FALSE;
    c.Forget(i);
    // The item's destructor also detaches it from its parent or from the widget.
    delete i;
    return TRUE;
}

// Counts the lookup's entries, so it is right only while every insertion and deletion keeps the
// lookup up to date.
UINT CTreeCtrl::GetCount() const { return static_cast<UINT>(m_ctl->live.Count()); }

// Does the navigation for the Get...Item methods below. Null means that there is no such item,
// which ends a caller's loop. A full walk starts at TVGN_ROOT and goes on with TVGN_CHILD and
// TVGN_NEXT.
HTREEITEM CTreeCtrl::GetNextItem(HTREEITEM hItem, UINT nCode) const {
    TreeControl& c = *m_ctl;
    if (!c.view) return nullptr;
    QTreeWidgetItem* i = c.Item(hItem);
    auto H = TreeControl::Handle;
    switch (nCode) {
    case TVGN_ROOT: return c.view->topLevelItemCount() ? H(c.view->topLevelItem(0)) : nullptr;
    // The current item can be null, so it is returned only if the lookup knows it.
    case TVGN_CARET: return c.live.Find(H(c.view->currentItem())) ? H(c.view->currentItem()) : nullptr;
    case TVGN_CHILD:
        if (hItem == TVI_ROOT || !hItem) return GetNextItem(nullptr, TVGN_ROOT);
        return i && i->childCount() ? H(i->child(0)) : nullptr;
    case TVGN_NEXT:
    case TVGN_PREVIOUS: {
        if (!i) return nullptr;
        QTreeWidgetItem* p = i->parent();
        int idx = p ? p->indexOfChild(i) : c.view->indexOfTopLevelItem(i);
        int n = p ? p->childCount() : c.view->topLevelItemCount();
        // With three siblings, the next of index 2 would be 3 and the previous of index 0 would be
        // -1; both give null.
        int j = nCode == TVGN_NEXT ? idx + 1 : idx - 1;
        if (j < 0 || j >= n) return nullptr;
        return H(p ? p->child(j) : c.view->topLevelItem(j));
    }
    case TVGN_PARENT: return i && i->parent() ? H(i->parent()) : nullptr;
    case TVGN_FIRSTVISIBLE: return GetNextItem(nullptr, TVGN_ROOT);
    case TVGN_NEXTVISIBLE: return i && c.view->itemBelow(i) ? H(c.view->itemBelow(i)) : nullptr;
    case TVGN_PREVIOUSVISIBLE: return i && c.view->itemAbove(i) ? H(c.view->itemAbove(i)) : nullptr;
    default: return nullptr;
    }
}

HTREEITEM CTreeCtrl::GetRootItem() const { return GetNextItem(nullptr, TVGN_ROOT); }
HTREEITEM CTreeCtrl::GetChildItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_CHILD); }
HTREEITEM CTreeCtrl::GetNextSiblingItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_NEXT); }
HTREEITEM CTreeCtrl::GetSelectedItem() const { return GetNextItem(nullptr, TVGN_CARET); }

BOOL CTreeCtrl::SelectItem(HTREEITEM hItem) { return Select(hItem, TVGN_CARET); }

BOOL CTreeCtrl::Select(HTREEITEM hItem, UINT nCode) {
    TreeControl& c = *m_ctl;
    if (!c.view || (nCode != TVGN_CARET && nCode != TVGN_FIRSTVISIBLE && nCode != TVGN_DROPHILITE)) return FALSE;
    if (!hItem) {
        if (nCode == TVGN_CARET) {
            // Qt keeps the current item and the selection apart, so both are cleared.
            c.view->setCurrentItem(nullptr);
            c.view->clearSelection();
        }
        return TRUE;
    }
    QTreeWidgetItem* i = c.Item(hItem);
    if (!i) return FALSE;
    if (nCode == TVGN_CARET) c.view->setCurrentItem(i);
    else if (nCode == TVGN_FIRSTVISIBLE) c.view->scrollToItem(i, QAbstractItemView::PositionAtTop);
    return TRUE;
}

BOOL CTreeCtrl::IsExpanded(HTREEITEM hItem) const {
    QTreeWidgetItem* i = m_ctl->Item(hItem);
    return i && i->isExpanded();
}

// Returns the previous list, which stays the caller's to manage, or null for an unsupported type.
CImageList* CTreeCtrl::SetImageList(CImageList* pImageList, int nType) {
    TreeControl& c = *m_ctl;
    if (nType != TVSIL_NORMAL && nType != TVSIL_STATE) return nullptr;
    CImageList* old = c.images[nType];
    c.images[nType] = pImageList;
    if (nType == TVSIL_NORMAL && c.view) {
        if (pImageList) c.view->setIconSize(QSize(pImageList->GetImageSize().cx, pImageList->GetImageSize().cy));
        // Icons hold copies of the images, so each item must be drawn again from the new list.
        for (QTreeWidgetItem* i : c.live.Objects()) c.RefreshIcon(i);
    }
    return old;
}

LRESULT CTreeCtrl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    // The message form of SetImageList: wParam is the list type, lParam the new handle, and the
    // result is the old list's handle or null.
    case TVM_SETIMAGELIST: {
        CImageList* old =
            SetImageList(CImageList::FromHandle(reinterpret_cast<HIMAGELIST>(lParam)), static_cast<int>(wParam));
        return reinterpret_cast<LRESULT>(old ? old->GetSafeHandle() : nullptr);
    }
    default: return CWnd::WindowProc(message, wParam, lParam);
    }
}
