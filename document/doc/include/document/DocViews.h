#pragma once
// What the document asks of its three kinds of view. The views implement
// these operations; the document finds a view as the first of its views
// that offers the operations of the kind asked for (FindView), so it never
// needs a view's header.

#include <cstddef>
#include <cstdint>
#include <vector>

struct CommandRecord;
struct HistoryEntry;

enum DocViewKind : int {
    DocViewDevice = 0,   // the reader tree
    DocViewCmdList = 1,  // the command list
    DocViewHistory = 2,  // the history
};

class CDeviceViewOps {
public:
    virtual ~CDeviceViewOps() = default;
    // Rebuilds the tree from the document's reader list.
    virtual void FillTree() = 0;
    // The reader index of the selected node, or -1.
    virtual int GetSelectedReader() = 0;
};

class CCmdListViewOps {
public:
    virtual ~CCmdListViewOps() = default;
    // Inserts a row for the record (nothing for null); the view keeps a
    // plain pointer to it until the row is removed.
    virtual void AddCommand(CommandRecord* pRecord) = 0;
    // Rewrites the status cell of the first row whose item number is the
    // record's. May be called from the monitoring worker: the update then
    // travels to the user-interface thread by value and the caller does not
    // wait for it.
    // A record that the status rewrite names StatusPending (handed to the
    // driver anew) also gets its Command cell emptied.
    virtual void UpdateStatus(CommandRecord* pRecord) = 0;
    // The record was consumed: rewrites the status cell as UpdateStatus does
    // and writes the command APDU of the report that marked it into the
    // Command cell, in one update. May be called from the monitoring worker,
    // as UpdateStatus.
    virtual void UpdateConsumed(CommandRecord* pRecord, std::vector<std::uint8_t> command) = 0;
    virtual void DeleteSelected() = 0;
    // The record of the n-th selected row (from 0), or null.
    virtual CommandRecord* GetSelectedCommand(int n) = 0;
    // The records of all selected rows, in row order, in one call; the
    // selection's size does not change the cost per record.
    virtual std::vector<CommandRecord*> GetSelectedCommands() = 0;
    virtual void ClearList() = 0;
    // Many rows go in at once: with bHold the view shows the rows it had
    // until the hold ends, then all of them.
    virtual void HoldRows(bool bHold) { (void)bHold; }
};

class CHistoryViewOps {
public:
    virtual ~CHistoryViewOps() = default;
    virtual void RemoveAll() = 0;
    // Appends a row for the entry; the view keeps no pointer to it.
    virtual void AddEntry(const HistoryEntry* pEntry) = 0;
};
