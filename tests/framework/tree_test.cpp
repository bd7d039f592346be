// The tree control: insertion order, item data, the caret item, deletion.
#include <framework/afxwin.h>

#include <gtest/gtest.h>

namespace {

TEST(TreeCtrl, ItemsKeepOrderDataAndSelection) {
    // The view is made through its runtime class, as the framework makes views, and is ended by
    // DestroyWindow below rather than by delete.
    CTreeView* view = static_cast<CTreeView*>(RUNTIME_CLASS(CTreeView)->CreateObject());
    CWnd host;
    ASSERT_TRUE(host.Create(nullptr, u"host", WS_OVERLAPPED, CRect(0, 0, 200, 200), nullptr, 0));
    ASSERT_TRUE(view->Create(nullptr, nullptr, AFX_WS_DEFAULT_VIEW, CRect(0, 0, 200, 200), &host, 1));
    view->ModifyStyle(0, TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT);
    CTreeCtrl& tree = view->GetTreeCtrl();
    EXPECT_EQ(tree.GetSelectedItem(), nullptr) << "nothing selected";
    // The view hands the control's messages on; each returns the list it replaces.
    CImageList images, other;
    ASSERT_TRUE(images.Create(16, 16, ILC_COLOR24, 0, 1));
    ASSERT_TRUE(other.Create(16, 16, ILC_COLOR24, 0, 1));
    // The first call returns 0 because no list was set before; the second must return the handle
    // of the first list.
    EXPECT_EQ(view->SendMessage(TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(images.GetSafeHandle())), 0);
    EXPECT_EQ(view->SendMessage(TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(other.GetSafeHandle())),
              reinterpret_cast<LRESULT>(images.GetSafeHandle()));

    HTREEITEM r0 =
        tree.InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE, u"Reader 0", 4, 4, 0, 0, 0, TVI_ROOT, TVI_LAST);
    HTREEITEM r1 =
        tree.InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE, u"Reader 1", 4, 4, 0, 0, 0, TVI_ROOT, TVI_LAST);
    // The parent r1 puts this row below "Reader 1", and TVI_LAST keeps rows in the order of
    // insertion, so v1 comes before p1.
    HTREEITEM v1 =
        tree.InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE, u"Vendor: ", 1, 1, 0, 0, 0, r1, TVI_LAST);
    HTREEITEM p1 =
        tree.InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE, u"Product: x", 2, 2, 0, 0, 0, r1, TVI_LAST);
    ASSERT_TRUE(r0 && r1 && v1 && p1);
    EXPECT_TRUE(tree.SetItemData(r1, 1));
    EXPECT_EQ(tree.GetItemData(r1), 1u);
    EXPECT_EQ(tree.GetItemData(v1), 0u) << "rows carry no data";
    EXPECT_EQ(tree.GetRootItem(), r0);
    EXPECT_EQ(tree.GetNextSiblingItem(r0), r1);
    EXPECT_EQ(tree.GetChildItem(r1), v1);
    EXPECT_EQ(tree.GetNextSiblingItem(v1), p1);
    EXPECT_EQ(tree.GetNextItem(p1, TVGN_PARENT), r1);
    EXPECT_EQ(tree.GetItemText(v1), CString(u"Vendor: "));
    // Starting at -1 shows whether the call really wrote the index.
    int img = -1, sel = -1;
    EXPECT_TRUE(tree.GetItemImage(p1, img, sel));
    EXPECT_EQ(img, 2);
    EXPECT_FALSE(tree.IsExpanded(r1)) << "nodes start collapsed";
    // The count covers the whole tree, two readers and two rows, even though r1 is collapsed.
    EXPECT_EQ(tree.GetCount(), 4u);

    // Selecting r1 first means the deletion below has to clear the caret item too.
    EXPECT_TRUE(tree.SelectItem(r1));
    EXPECT_EQ(tree.GetSelectedItem(), r1);

    // Deleting everything leaves no item that a stale handle could reach.
    EXPECT_TRUE(tree.DeleteItem(TVI_ROOT));
    EXPECT_EQ(tree.GetCount(), 0u);
    EXPECT_EQ(tree.GetSelectedItem(), nullptr);
    // The control must recognise r1 and v1 as gone and refuse them, rather than follow the old
    // handles.
    EXPECT_FALSE(tree.SetItemData(r1, 5));
    EXPECT_EQ(tree.InsertItem(TVIF_TEXT, u"orphan", 0, 0, 0, 0, 0, v1, TVI_LAST), nullptr) << "a parent that is gone";
    // This comes last because tree is a reference into the view, and before host goes out of scope
    // as the parent window.
    view->DestroyWindow();
}

}  // namespace
