/*
 * Turns the example table into list text, copying each record's id, response and description but
 * not the host's APDU; a failed write yields an empty string.
 */
#include "FiveCommands.h"

#include <memory>

#include "tracefile/DataInfo.h"
#include "tracefile/ListText.h"

namespace zelvsc::test::e2e {

std::string FiveCommandsFileText() {
    // The list takes raw pointers, so owned must keep the records alive until WriteListText has
    // run.
    std::vector<std::unique_ptr<Zelnora1__DataInfoType>> owned;
    Zelnora1__DataInfoList list;
    for (const ExampleCommand& command : FiveCommands()) {
        auto info = std::make_unique<Zelnora1__DataInfoType>();
        info->CmdId = command.cmdId;
        info->DataType = 0;
        info->Data = command.response;
        info->Description = command.description;
        list.DataInfo.push_back(info.get());
        owned.push_back(std::move(info));
    }
    std::optional<std::string> text = zelvsc::WriteListText(list);
    return text ? zelvsc::ToFileForm(*text) : std::string();
}

}  // namespace zelvsc::test::e2e
