#pragma once
// When the document's commands are available. The rules depend only on the
// facts gathered below, so they can be evaluated (and tested) without a
// window; the document gathers the facts each time the framework updates its
// menus and toolbar.

#include <functional>
#include <optional>

// The commands whose availability the document decides.
enum class DocCommand {
    New,
    Open,
    Save,
    SaveAs,
    Print,
    PrintPreview,
    Undo,
    Cut,
    Copy,
    Paste,
    Eject,
    Load,
    Start,
    Stop,
    ReaderName,
    RecentFile,  // File > 1 to 16, the recent files
};

struct DocCommandFacts {
    bool readers = false;  // the reader list holds at least one reader
    bool records = false;  // the command list is not empty
    bool history = false;  // the history holds at least one entry
    bool monitoring = false;
    bool cutPending = false;
    bool listView = false;    // the command list view exists
    bool recentFile = false;  // the recent-file list holds the entry of the command
    // Asked only when every other condition of Cut and Copy holds.
    std::function<bool()> listHasSelection;
    // Asked only when every other condition of Paste holds: the list view's
    // window could open the clipboard and found text on it.
    std::function<bool()> clipboardHasText;
};

bool IsDocCommandEnabled(DocCommand command, const DocCommandFacts& facts);

// The command of a command identifier, or nothing for identifiers that the
// document does not handle.
std::optional<DocCommand> DocCommandFromId(unsigned id);
