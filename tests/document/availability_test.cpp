// The availability of the document's commands, as one table of states.

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "document/CommandAvailability.h"
#include "res/resource.h"

namespace {

// A case is checked only for the ids in this table. An id that stands in a case's enabled set but
// not here would go untested, so a new document command has to be added in both places.
const UINT kAllIds[] = {
    ID_FILE_NEW,           ID_FILE_OPEN,      ID_FILE_SAVE,       ID_FILE_SAVE_AS,   ID_FILE_PRINT,
    ID_FILE_PRINT_PREVIEW, ID_EDIT_UNDO,      ID_EDIT_CUT,        ID_EDIT_COPY,      ID_EDIT_PASTE,
    ID_OPERATION_EJECT,    ID_OPERATION_LOAD, ID_OPERATION_START, ID_OPERATION_STOP, ID_OPERATION_READERNAME,
};

struct State {
    // The cases fill these flags by position, not by name. Two flags exchanged here still compile,
    // but change the meaning of each row.
    bool readers, records, history, monitoring, cutPending, listView, selection, clipboardText;
};

struct Case {
    const char* name;
    State state;
    // The full set of enabled commands: an id of kAllIds that is left out is expected to be
    // disabled, so a case tests both answers.
    std::set<UINT> enabled;
};

// In the history-only row, for example, the third flag (history) and the sixth (listView) are
// true. Compared with the empty row, that adds just ID_FILE_PRINT and ID_FILE_PRINT_PREVIEW.
const Case kCases[] = {
    {"empty, idle, no list view",
     {false, false, false, false, false, false, false, false},
     {ID_FILE_NEW, ID_FILE_OPEN, ID_OPERATION_READERNAME}},
    {"everything present, idle",
     {true, true, true, false, true, true, true, true},
     {ID_FILE_NEW, ID_FILE_OPEN, ID_FILE_SAVE, ID_FILE_SAVE_AS, ID_FILE_PRINT, ID_FILE_PRINT_PREVIEW, ID_EDIT_UNDO,
      ID_EDIT_CUT, ID_EDIT_COPY, ID_EDIT_PASTE, ID_OPERATION_EJECT, ID_OPERATION_LOAD, ID_OPERATION_START,
      ID_OPERATION_READERNAME}},
    {"everything present, monitoring",
     {true, true, true, true, true, true, true, true},
     {ID_OPERATION_EJECT, ID_OPERATION_LOAD, ID_OPERATION_STOP, ID_OPERATION_READERNAME}},
    {"no reader, records, idle",
     {false, true, true, false, false, true, false, false},
     {ID_FILE_NEW, ID_FILE_OPEN, ID_FILE_SAVE, ID_FILE_SAVE_AS, ID_FILE_PRINT, ID_FILE_PRINT_PREVIEW,
      ID_OPERATION_READERNAME}},
    {"no reader, records, monitoring",
     {false, true, false, true, false, true, false, false},
     {ID_OPERATION_READERNAME}},
    {"readers without records: no Start",
     {true, false, false, false, false, true, false, false},
     {ID_FILE_NEW, ID_FILE_OPEN, ID_OPERATION_EJECT, ID_OPERATION_LOAD, ID_OPERATION_READERNAME}},
    {"list view without a selection: no Cut or Copy; text on the clipboard: Paste",
     {false, false, false, false, false, true, false, true},
     {ID_FILE_NEW, ID_FILE_OPEN, ID_EDIT_PASTE, ID_OPERATION_READERNAME}},
    {"no list view: neither Cut, Copy nor Paste, whatever else holds",
     {false, false, false, false, false, false, true, true},
     {ID_FILE_NEW, ID_FILE_OPEN, ID_OPERATION_READERNAME}},
    {"a cut is pending: Undo",
     {false, false, false, false, true, true, false, false},
     {ID_FILE_NEW, ID_FILE_OPEN, ID_EDIT_UNDO, ID_OPERATION_READERNAME}},
    {"history only: Print and Print Preview",
     {false, false, true, false, false, true, false, false},
     {ID_FILE_NEW, ID_FILE_OPEN, ID_FILE_PRINT, ID_FILE_PRINT_PREVIEW, ID_OPERATION_READERNAME}},
    {"readers and records, monitoring, nothing else",
     {true, true, false, true, false, true, false, false},
     {ID_OPERATION_EJECT, ID_OPERATION_LOAD, ID_OPERATION_STOP, ID_OPERATION_READERNAME}},
};

TEST(CommandAvailability, FollowsTheRulesForEveryState) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop, so the count starts at 0 for each case and adds up over all
        // the ids asked in it.
        int clipboardAsked = 0;
        DocCommandFacts facts;
        facts.readers = c.state.readers;
        facts.records = c.state.records;
        facts.history = c.state.history;
        facts.monitoring = c.state.monitoring;
        facts.cutPending = c.state.cutPending;
        facts.listView = c.state.listView;
        // This fact and the next are functions, not values, so the rules can put off asking until
        // the answer matters. Both refer to locals of this round, which outlive facts.
        facts.listHasSelection = [&] { return c.state.selection; };
        facts.clipboardHasText = [&] {
            ++clipboardAsked;
            return c.state.clipboardText;
        };
        for (UINT id : kAllIds) {
            std::optional<DocCommand> command = DocCommandFromId(id);
            // Ends the test on an unknown id, because the next line dereferences the optional.
            ASSERT_TRUE(command) << id;
            // A set holds an id at most once, so count gives 1 for an enabled command and 0 for a
            // disabled one.
            EXPECT_EQ(IsDocCommandEnabled(*command, facts), c.enabled.count(id) == 1) << "command " << id;
        }
        // The clipboard is opened only when nothing else already rules Paste out.
        if (c.state.monitoring || !c.state.listView) {
            EXPECT_EQ(clipboardAsked, 0);
        }
    }
}

TEST(CommandAvailability, IgnoresCommandsOfOthers) {
    // An empty optional means the id is not the document's to rule on, which differs from a
    // disabled command. Id 0 is tried as well.
    for (UINT id :
         std::initializer_list<UINT>{ID_APP_ABOUT, ID_APP_EXIT, ID_FILE_PRINT_SETUP, ID_VIEW_TOOLBAR, ID_HELP_HELP, 0u})
        EXPECT_FALSE(DocCommandFromId(id)) << id;
}

}  // namespace
