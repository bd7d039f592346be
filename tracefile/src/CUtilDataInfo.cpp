// The conversions between a command record and its serialisable form.

#include <string_view>

#include "tracefile/DataInfo.h"
#include "util/CUtil.h"

Zelnora1__DataInfoType* CUtil::ToDataInfo(const CommandRecord* pRecord) {
    if (!pRecord) return nullptr;
    auto* pInfo = new Zelnora1__DataInfoType();
    pInfo->CmdId = pRecord->cmdId;
    pInfo->DataType = pRecord->dataType;
    pInfo->Data = FormatHex(pRecord->data);
    pInfo->Description = ToNarrow(pRecord->description);
    return pInfo;
}

CommandRecord* CUtil::FromDataInfo(const Zelnora1__DataInfoType* pInfo) {
    if (!pInfo) return nullptr;
    auto* pRecord = new CommandRecord();
    pRecord->cmdId = pInfo->CmdId;
    pRecord->readerIndex = -1;
    switch (pInfo->DataType) {
    case TypeDataOut:
    case TypeEject:
    case TypeLoad: pRecord->dataType = pInfo->DataType; break;
    default: pRecord->dataType = TypeUnknown; break;
    }
    // A narrow text ends at its first NUL, which the reader may have made
    // from a character above U+00FF.
    std::string_view description = pInfo->Description.c_str();
    pRecord->description = ToWide(description);
    pRecord->data = ParseHex(pInfo->Data);
    pRecord->status = StatusLoaded;
    return pRecord;
}
