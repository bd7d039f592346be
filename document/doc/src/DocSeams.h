#pragma once
// The process-wide substitutes for the reader list and the driver channel
// (set by tests through the document's Set...Factory operations).

#include "document/ZelVirtualSmartCardDoc.h"

namespace zelvsc::doc {

CZelVirtualSmartCardDoc::ReaderListFactory& ReaderListFactory();
CZelVirtualSmartCardDoc::DriverComFactory& DriverComFactory();

}  // namespace zelvsc::doc
