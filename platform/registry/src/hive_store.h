#pragma once
// One hive file shared by several processes.
//
// Read runs a function on the current content: the file is re-read when its
// identity (inode, size, times) changed since this process last read it.
// Write takes the exclusive lock on <hive>.lock, re-reads the file, runs the
// mutation and, when it reports a change, replaces the file (ReplaceFile: a
// new file beside it, fsynced, renamed over the hive, the folder fsynced). A hive file that cannot be
// parsed is never overwritten: reads and writes then fail with
// ERROR_CANTREAD. A missing file is an empty hive.

#include <functional>
#include <string>

#include "hive_model.h"

namespace zelvsc::reg {

// Result of a mutation: an error code, and whether it changed the tree.
struct Change {
    DWORD error = 0;
    bool changed = false;
};

// True when this process may write the hive file (the folder and the file,
// or the nearest existing folder above it when there is none yet).
bool MayWriteHive(const std::string& hivePath);

DWORD ReadHive(const std::string& hivePath, const std::function<DWORD(const Key&)>& reader);
DWORD WriteHive(const std::string& hivePath, bool privateHive, const std::function<Change(Key&)>& mutation);

}  // namespace zelvsc::reg
