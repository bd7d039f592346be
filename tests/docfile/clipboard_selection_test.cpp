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

    // Every cell's text, row by row.
    std::vector<std::vector<CString>> RowTexts() const {
        std::vector<std::vector<CString>> rows;
        for (int row = 0; row < Rows().GetItemCount(); ++row) {
            rows.emplace_back();
            for (int col = 0; col < Rows().GetColumnCount(); ++col) rows.back().push_back(Rows().GetItemText(row, col));
        }
        return rows;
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

// Cut of many separate runs of rows (Ctrl+click and Shift+click ranges of
// one row up to several hundred, next to each other but for one row, the
// first and the last row), then Undo: exactly the unselected rows stay, in
// order, and Undo brings every row back to its place with its texts.
TEST_F(LargeSelection, CutOfManyRunsAndUndoPutEveryRowBackInPlace) {
    std::mt19937 random(3);
    std::vector<std::uint32_t> ids;
    for (std::uint32_t id = 1; id <= 3000; ++id) ids.push_back(id);
    std::shuffle(ids.begin(), ids.end(), random);
    for (std::uint32_t id : ids)
        Add({id,
             u"record " + std::u16string(1, static_cast<char16_t>(u'a' + id % 26)),
             {static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8)},
             id % 2});
    const int rows = Rows().GetItemCount();
    ASSERT_EQ(rows, 3000);
    const std::vector<std::vector<CString>> before = RowTexts();

    Rows().SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    SelectRange(2, 3);
    SelectRange(5, 104);
    SelectRange(106, 705);
    SelectRange(1200, 1201);
    for (int row = 1203; row < 2500; row += 3) Rows().SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
    SelectRange(2900, 2950);
    SelectRange(2800, 2910);
    Rows().SetItemState(rows - 1, LVIS_SELECTED, LVIS_SELECTED);

    std::vector<CommandRecord*> selected, kept;
    ReadSelection(selected, kept);
    ASSERT_EQ(selected.size(), 1u + 2 + 100 + 600 + 2 + 433 + 151 + 1);
    std::vector<Rec> expected;
    std::vector<std::uint32_t> cutIds;
    for (const CommandRecord* record : selected) {
        expected.push_back(AsRec(record));
        cutIds.push_back(record->cmdId);
    }
    const std::set<const CommandRecord*> gone(selected.begin(), selected.end());
    std::vector<std::uint32_t> docKept, keptIds;
    for (const auto& record : Doc().GetCommands())
        if (!gone.count(record.get())) docKept.push_back(record->cmdId);
    for (const CommandRecord* record : kept) keptIds.push_back(record->cmdId);

    ASSERT_TRUE(Command(ID_EDIT_CUT));
    EXPECT_EQ(ClipboardBytes(), ListText(expected));
    std::vector<CommandRecord*> left, none;
    ReadSelection(none, left);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(left, kept);
    EXPECT_EQ(RowIds(), keptIds);
    EXPECT_EQ(DocIds(), docKept);
    EXPECT_TRUE(Doc().IsCutPending());

    ASSERT_TRUE(Command(ID_EDIT_UNDO));
    EXPECT_EQ(RowTexts(), before);
    std::vector<std::uint32_t> all(3000);
    for (std::uint32_t id = 1; id <= 3000; ++id) all[id - 1] = id;
    EXPECT_EQ(RowIds(), all);
    std::vector<std::uint32_t> docAfter = docKept;
    docAfter.insert(docAfter.end(), cutIds.begin(), cutIds.end());
    EXPECT_EQ(DocIds(), docAfter);
    for (int row = 0; row < rows; ++row) {
        const auto* record = reinterpret_cast<const CommandRecord*>(Rows().GetItemData(row));
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->data, (std::vector<std::uint8_t>{static_cast<std::uint8_t>(record->cmdId),
                                                           static_cast<std::uint8_t>(record->cmdId >> 8)}))
            << row;
        EXPECT_EQ(record->dataType, record->cmdId % 2) << row;
    }
    EXPECT_EQ(ClipboardBytes(), std::nullopt);
    EXPECT_FALSE(Doc().IsCutPending());
}

}  // namespace
}  // namespace zelvsc::test::docfile
