#pragma once
// The reader that the card and monitoring commands act on: the record of the
// reader list at the index selected in the reader tree.

#include "document/ZelVirtualSmartCardDoc.h"

struct ReaderInfo;

namespace zelvsc::doc {

// Null when there is no reader tree, nothing is selected or the list holds
// no record at that index; *pIndex receives the tree's index when given.
const ReaderInfo* SelectedReader(const CZelVirtualSmartCardDoc& doc, int* pIndex = nullptr);

}  // namespace zelvsc::doc
