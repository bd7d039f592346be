// The page plan: block heights and the placement of blocks on pages.

#include <gtest/gtest.h>

#include <vector>

#include "ui/CPrintUtility.h"
#include "ui/PrintItem.h"
#include "util/CommandRecord.h"

namespace {

CommandRecord RecordWithBytes(std::size_t n) {
    CommandRecord r;
    r.data.assign(n, 0xA5);
    return r;
}

// Without data the block is 106 high. The first started line of 32 bytes brings it to 146, and
// each further one adds 14: 300 bytes take 10 lines, 146 + 9 * 14 = 272.
TEST(PrintHeights, CommandBlockGrowsByOneLinePer32Bytes) {
    struct Case {
        std::size_t bytes;
        int height;
    };
    const Case cases[] = {{0, 106}, {1, 146}, {32, 146}, {33, 160}, {64, 160}, {65, 174}, {300, 272}};
    CPrintUtility util;
    for (const Case& c : cases) {
        CommandRecord r = RecordWithBytes(c.bytes);
        EXPECT_EQ(util.GetCommandHeight(nullptr, &r), c.height) << c.bytes << " bytes";
    }
    // A null record measures the same as one without data.
    EXPECT_EQ(util.GetCommandHeight(nullptr, nullptr), 106);
    EXPECT_EQ(util.GetReaderHeight(nullptr, nullptr), 92);
    // Index 0 is higher than index 1, 30 against 14.
    EXPECT_EQ(util.GetHistoryHeight(nullptr, 0), 30);
    EXPECT_EQ(util.GetHistoryHeight(nullptr, 1), 14);
}

struct Placed {
    int page;
    int top;
};

// One run of the planner. lastPage is given separately because it is 1 even when no block was
// placed.
struct PlanCase {
    const char* name;
    int top0;
    int pageHeight;
    std::vector<int> heights;
    std::vector<Placed> expected;
    int lastPage;
};

// A block stays on the page while its top plus its height is at most pageHeight; otherwise it
// opens the next page at top0. With 40 and 200, a block of 100 leaves the next top at 140, where
// 60 ends at 200 and fits, but 61 ends at 201 and moves. The first block of a page stays whatever
// its height, so an oversized block cannot be pushed on forever.
TEST(PrintPlanner, PlacesBlocksByTheRule) {
    const PlanCase cases[] = {
        {"one history line", 40, 1000, {30}, {{1, 40}}, 1},
        {"bottom equal to the page height fits", 40, 200, {100, 60}, {{1, 40}, {1, 140}}, 1},
        {"one unit more moves the block to top0 of the next page", 40, 200, {100, 61}, {{1, 40}, {2, 40}}, 2},
        {"moved block is followed on its new page",
         40,
         200,
         {100, 61, 99, 1},
         {{1, 40}, {2, 40}, {2, 101}, {3, 40}},
         3},
        {"a block taller than a page goes alone on its own page",
         40,
         200,
         {50, 500, 20},
         {{1, 40}, {2, 40}, {3, 40}},
         3},
        {"a first block taller than a page stays on page 1", 40, 200, {500, 500}, {{1, 40}, {2, 40}}, 2},
        {"no room at all below the header still ends", 300, 200, {14, 14, 14}, {{1, 300}, {2, 300}, {3, 300}}, 3},
        {"no blocks", 40, 200, {}, {}, 1},
    };
    for (const PlanCase& c : cases) {
        PrintItemList items;
        // The planner fills items; each Place call continues from where the block before it ended,
        // so the order of the calls matters.
        CPrintPlanner planner(items, c.top0, c.pageHeight);
        for (std::size_t i = 0; i < c.heights.size(); ++i)
            planner.Place(PrintKindCommand, static_cast<int>(i), c.heights[i]);
        // Stops the test on a wrong count, as the loop below indexes expected by the positions in
        // items.
        ASSERT_EQ(items.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].nKind, PrintKindCommand) << c.name;
            EXPECT_EQ(items[i].nIndex, static_cast<int>(i)) << c.name;
            EXPECT_EQ(items[i].nPage, c.expected[i].page) << c.name << " block " << i;
            EXPECT_EQ(items[i].nTop, c.expected[i].top) << c.name << " block " << i;
        }
        EXPECT_EQ(planner.GetLastPage(), c.lastPage) << c.name;
    }
}

TEST(PrintTexts, TypeAndStatusNames) {
    struct Case {
        std::uint32_t value;
        const char16_t* type;
        const char16_t* status;
    };
    // One number is tried as both type and status. The two differ at 2, which is a known type but
    // an unknown status; larger values are unknown for both.
    const Case cases[] = {{0, u"Data out", u"Process"},
                          {1, u"Eject", u"Not process"},
                          {2, u"Load", u"Unknown"},
                          {3, u"Unknown", u"Unknown"},
                          {0xFFFF, u"Unknown", u"Unknown"}};
    for (const Case& c : cases) {
        CommandRecord r;
        r.dataType = c.value;
        r.status = c.value;
        EXPECT_EQ(CPrintUtility::GetTypeText(&r), CString(c.type)) << c.value;
        EXPECT_EQ(CPrintUtility::GetStatusText(&r), CString(c.status)) << c.value;
    }
    // A null record gives the same text as an unknown value.
    EXPECT_EQ(CPrintUtility::GetTypeText(nullptr), CString(u"Unknown"));
    EXPECT_EQ(CPrintUtility::GetStatusText(nullptr), CString(u"Unknown"));
}

}  // namespace
