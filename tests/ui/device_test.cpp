// The reader tree: nodes and rows from the reader list, the selection that
// names the reader for the card and monitoring commands.

#include <gtest/gtest.h>

#include "support/ManagerWindow.h"

namespace {

using zelvsc::test::FakeReader;
using zelvsc::test::ManagerWindow;
using zelvsc::test::Substitutes;

const FakeReader kReader0{u"Zelnora Virtual Card Reader 0", u"Zelnora", u"Virtual Card Reader V1",
                          u"ROOT\\SMARTCARDREADER\\0000", u"zelvsc"};
// Unlike the first reader, this one has an empty service, so the expected tree must still hold a
// "Service: " row with nothing after the label.
const FakeReader kReader1{u"Zelnora Virtual Card Reader 1", u"Zelnora", u"Virtual Card Reader V1",
                          u"ROOT\\SMARTCARDREADER\\0001", u""};

// One top-level item with its child rows as (text, image) pairs. The defaulted comparison covers
// every field and the order of the rows, so a single EXPECT_EQ checks a whole tree.
struct Node {
    std::u16string text;
    int image;
    std::vector<std::pair<std::u16string, int>> rows;
    bool operator==(const Node&) const = default;
};

// Walks the top-level items by sibling links and the children of each, two levels deep, in display
// order. On the way it checks that every item has the same image selected as unselected. An empty
// tree gives an empty vector.
std::vector<Node> Snapshot(CTreeCtrl& tree) {
    std::vector<Node> nodes;
    for (HTREEITEM item = tree.GetRootItem(); item; item = tree.GetNextSiblingItem(item)) {
        Node node;
        int image = -1, selected = -1;
        tree.GetItemImage(item, image, selected);
        node.text = tree.GetItemText(item);
        // Stored before the row loop, because that loop reuses image for the rows.
        node.image = image;
        EXPECT_EQ(selected, image);
        for (HTREEITEM row = tree.GetChildItem(item); row; row = tree.GetNextSiblingItem(row)) {
            tree.GetItemImage(row, image, selected);
            EXPECT_EQ(selected, image);
            node.rows.emplace_back(tree.GetItemText(row), image);
        }
        nodes.push_back(node);
    }
    return nodes;
}

TEST(ReaderTree, TwoReadersInListOrderWithTheirFourRows) {
    Substitutes substitutes({kReader0, kReader1});
    ManagerWindow window;
    ASSERT_TRUE(window.Started());
    CTreeCtrl& tree = window.Tree()->GetTreeCtrl();
    const std::vector<Node> expected = {
        {u"Zelnora Virtual Card Reader 0",
         CDeviceView::ImageReader,
         {{u"Vendor: Zelnora", CDeviceView::ImageVendor},
          {u"Product: Virtual Card Reader V1", CDeviceView::ImageProduct},
          {u"Reg. path: ROOT\\SMARTCARDREADER\\0000", CDeviceView::ImageRegPath},
          {u"Service: zelvsc", CDeviceView::ImageService}}},
        {u"Zelnora Virtual Card Reader 1",
         CDeviceView::ImageReader,
         {{u"Vendor: Zelnora", CDeviceView::ImageVendor},
          {u"Product: Virtual Card Reader V1", CDeviceView::ImageProduct},
          {u"Reg. path: ROOT\\SMARTCARDREADER\\0001", CDeviceView::ImageRegPath},
          {u"Service: ", CDeviceView::ImageService}}},
    };
    EXPECT_EQ(Snapshot(tree), expected);
    EXPECT_FALSE(tree.IsExpanded(tree.GetRootItem()));

    // The first reader is selected without any user action.
    EXPECT_EQ(tree.GetSelectedItem(), tree.GetRootItem());
    EXPECT_EQ(window.Tree()->GetSelectedReader(), 0);

    // Filling again gives the same tree, nothing twice.
    window.Tree()->FillTree();
    EXPECT_EQ(Snapshot(tree), expected);
    // Two readers with four rows each make 2 + 2 * 4 = 10 items; collapsed rows count too. A
    // second fill that did not clear the first would give 20.
    EXPECT_EQ(tree.GetCount(), 10u);
}

TEST(ReaderTree, SelectionNamesTheReaderOfTheSelectedNodeOrRow) {
    Substitutes substitutes({kReader0, kReader1});
    ManagerWindow window;
    CTreeCtrl& tree = window.Tree()->GetTreeCtrl();
    HTREEITEM second = tree.GetNextSiblingItem(tree.GetRootItem());
    tree.SelectItem(second);
    EXPECT_EQ(window.Tree()->GetSelectedReader(), 1);
    // A property row answers for its own reader, not for reader 0.
    HTREEITEM serviceRow = tree.GetChildItem(second);
    // The first child is the vendor row; three steps to the next sibling pass product and registry
    // path and end on the service row, the fourth.
    for (int i = 0; i < 3; ++i) serviceRow = tree.GetNextSiblingItem(serviceRow);
    tree.SelectItem(serviceRow);
    EXPECT_EQ(window.Tree()->GetSelectedReader(), 1);
    // Going back from reader 1 to a row of reader 0 shows that the answer follows the selection
    // and is not left over from the last one.
    tree.SelectItem(tree.GetChildItem(tree.GetRootItem()));
    EXPECT_EQ(window.Tree()->GetSelectedReader(), 0);
}

TEST(ReaderTree, EmptyReaderListGivesAnEmptyTreeAndNoSelection) {
    Substitutes substitutes({});
    ManagerWindow window;
    EXPECT_EQ(window.Tree()->GetTreeCtrl().GetCount(), 0u);
    // No selection is -1, since 0 already names the first reader.
    EXPECT_EQ(window.Tree()->GetSelectedReader(), -1);
    // The null argument makes the call return FALSE, and the count below shows that no item was
    // left behind.
    EXPECT_EQ(window.Tree()->AddTreeItem(TRUE, nullptr, CDeviceView::ImageReader, 0), FALSE);
    EXPECT_EQ(window.Tree()->GetTreeCtrl().GetCount(), 0u);
}

}  // namespace
