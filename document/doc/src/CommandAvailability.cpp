#include "document/CommandAvailability.h"

#include "res/resource.h"

bool IsDocCommandEnabled(DocCommand command, const DocCommandFacts& f) {
    switch (command) {
    case DocCommand::New:
    case DocCommand::Open: return !f.monitoring;
    case DocCommand::Save:
    case DocCommand::SaveAs: return f.records && !f.monitoring;
    case DocCommand::Print:
    case DocCommand::PrintPreview: return f.history && !f.monitoring;
    case DocCommand::Cut:
    case DocCommand::Copy: return !f.monitoring && f.listView && f.listHasSelection && f.listHasSelection();
    case DocCommand::Paste: return !f.monitoring && f.listView && f.clipboardHasText && f.clipboardHasText();
    case DocCommand::Undo: return !f.monitoring && f.cutPending;
    case DocCommand::Eject:
    case DocCommand::Load: return f.readers;
    case DocCommand::Start: return f.readers && f.records && !f.monitoring;
    case DocCommand::Stop: return f.readers && f.records && f.monitoring;
    case DocCommand::ReaderName: return true;
    case DocCommand::RecentFile:
        // Opening a recent file is the framework's open, which must not run
        // while the monitoring worker reads the command list.
        return f.recentFile && !f.monitoring;
    }
    return false;
}

std::optional<DocCommand> DocCommandFromId(unsigned id) {
    switch (id) {
    case ID_FILE_NEW: return DocCommand::New;
    case ID_FILE_OPEN: return DocCommand::Open;
    case ID_FILE_SAVE: return DocCommand::Save;
    case ID_FILE_SAVE_AS: return DocCommand::SaveAs;
    case ID_FILE_PRINT: return DocCommand::Print;
    case ID_FILE_PRINT_PREVIEW: return DocCommand::PrintPreview;
    case ID_EDIT_UNDO: return DocCommand::Undo;
    case ID_EDIT_CUT: return DocCommand::Cut;
    case ID_EDIT_COPY: return DocCommand::Copy;
    case ID_EDIT_PASTE: return DocCommand::Paste;
    case ID_OPERATION_EJECT: return DocCommand::Eject;
    case ID_OPERATION_LOAD: return DocCommand::Load;
    case ID_OPERATION_START: return DocCommand::Start;
    case ID_OPERATION_STOP: return DocCommand::Stop;
    case ID_OPERATION_READERNAME: return DocCommand::ReaderName;
    default:
        if (id >= ID_FILE_MRU_FILE1 && id <= ID_FILE_MRU_FILE16) return DocCommand::RecentFile;
        return std::nullopt;
    }
}
