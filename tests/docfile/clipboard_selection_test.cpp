// Copy and Cut of a large selection made of many ranges, picked the ways a
// user picks them (Select All, Ctrl+click off, Shift ranges that overlap,
// ranges made bottom first): the clipboard holds the selected rows' records
// in row order, and Cut leaves exactly the rows and records that were not
// selected.

#include <QAbstractItemView>
#include <QItemSelectionModel>

#include <random>
#include <set>

#include "DocFileFixture.h"
#include "res/resource.h"

namespace zelvsc::test::docfile {
namespace {

class LargeSelection : public DocFileTest {
protected:
    // The selected records found row by row through each row's own state,
    // and the rows that are not selected.
    void ReadSelection(std::vector<CommandRecord*>& selected, std::vector<CommandRecord*>& kept) {
        for (int row = 0; row < Rows().GetItemCount(); ++row) {
            auto* record = reinterpret_cast<CommandRecord*>(Rows().GetItemData(row));
            (Rows().GetItemState(row, LVIS_SELECTED) ? selected : kept).push_back(record);
        }
    }

    void SelectRange(int first, int last) {
        auto* tree = qobject_cast<QAbstractItemView*>(Rows().GetWidget());
        ASSERT_NE(tree, nullptr);
        QAbstractItemModel* model = tree->model();
        tree->selectionModel()->select(QItemSelection(model->index(first, 0), model->index(last, 0)),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    static Rec AsRec(const CommandRecord* record) {
        return Rec{record->cmdId, record->description, record->data, record->dataType};
    }
};

TEST_F(LargeSelection, CopyAndCutTakeEveryRangeInRowOrder) {
    // 3,000 records in random item order, some item numbers twice (their
    // rows keep the order they were added in).
    std::mt19937 random(16);
    std::vector<std::uint32_t> ids;
    for (std::uint32_t id = 1; id <= 2800; ++id) ids.push_back(id);
    for (std::uint32_t id = 1; id <= 200; ++id) ids.push_back(id * 7);
    std::shuffle(ids.begin(), ids.end(), random);
    for (std::size_t i = 0; i < ids.size(); ++i)
        Add({ids[i],
             u"record " + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) + u" & \u00e9",
             {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)},
             static_cast<std::uint32_t>(i % 2)});
    const int rows = Rows().GetItemCount();
    ASSERT_EQ(rows, 3000);

    // Everything, then every 10th row off, a block off, ranges back on that
    // overlap each other and the rest, bottom ones first.
    Rows().SetItemState(-1, LVIS_SELECTED, LVIS_SELECTED);
    for (int row = 5; row < rows; row += 10) Rows().SetItemState(row, 0, LVIS_SELECTED);
    for (int row = 1000; row < 1500; ++row) Rows().SetItemState(row, 0, LVIS_SELECTED);
    SelectRange(1400, 1450);
    SelectRange(1200, 1420);
    SelectRange(1100, 1105);
    Rows().SetItemState(1300, 0, LVIS_SELECTED);
    Rows().SetItemState(rows - 1, 0, LVIS_SELECTED);

    std::vector<CommandRecord*> selected, kept;
    ReadSelection(selected, kept);
    ASSERT_GT(selected.size(), 2000u);
    EXPECT_EQ(window.List()->GetSelectedCommands(), selected);
    for (std::size_t n : {std::size_t{0}, std::size_t{9}, std::size_t{900}, selected.size() - 1})
        EXPECT_EQ(window.List()->GetSelectedCommand(static_cast<int>(n)), selected[n]) << n;
    EXPECT_EQ(window.List()->GetSelectedCommand(static_cast<int>(selected.size())), nullptr);

    std::vector<Rec> expected;
    for (const CommandRecord* record : selected) expected.push_back(AsRec(record));
    const std::string text = ListText(expected);
    ASSERT_TRUE(Command(ID_EDIT_COPY));
    EXPECT_EQ(ClipboardBytes(), text);
    EXPECT_EQ(Rows().GetItemCount(), rows);

    const std::set<const CommandRecord*> gone(selected.begin(), selected.end());
    std::vector<std::uint32_t> docKept;
    for (const auto& record : Doc().GetCommands())
        if (!gone.count(record.get())) docKept.push_back(record->cmdId);
    ASSERT_TRUE(Command(ID_EDIT_CUT));
    EXPECT_EQ(ClipboardBytes(), text);
    std::vector<CommandRecord*> left, none;
    ReadSelection(none, left);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(left, kept);
    EXPECT_EQ(DocIds(), docKept);
    EXPECT_EQ(window.List()->GetSelectedCommand(0), nullptr);
    EXPECT_TRUE(window.List()->GetSelectedCommands().empty());
}

}  // namespace
}  // namespace zelvsc::test::docfile
