// Card control: Load inserts a virtual card with the ATR typed in the "Load
// card" dialog, Eject removes it through PC/SC, Reader name shows its
// dialog. Each of Load and Eject reports its outcome as one history message;
// a cancelled "Load card" dialog reports nothing. Both are available while
// monitoring runs: they use a driver channel or the PC/SC context of their
// own and do not touch the command list.

#include "document/ZelVirtualSmartCardDoc.h"

#include "DocSelection.h"
#include "document/DocCardDialogs.h"
#include "driver/CDriverCom.h"
#include "readers/CSCReader.h"
#include "util/CUtil.h"
#include "vdriver/control_records.h"

namespace {

std::shared_ptr<CCardDialogsOps>& CardDialogs() {
    static std::shared_ptr<CCardDialogsOps> dialogs;
    return dialogs;
}

}  // namespace

void SetCardDialogs(std::shared_ptr<CCardDialogsOps> dialogs) { CardDialogs() = std::move(dialogs); }

CCardDialogsOps* GetCardDialogs() { return CardDialogs().get(); }

namespace zelvsc::doc {

const ReaderInfo* SelectedReader(const CZelVirtualSmartCardDoc& doc, int* pIndex) {
    if (pIndex) *pIndex = -1;
    CDeviceViewOps* tree = doc.FindDeviceView();
    if (!tree) return nullptr;
    const int index = tree->GetSelectedReader();
    if (pIndex) *pIndex = index;
    if (index < 0) return nullptr;
    return doc.GetReaders().GetReader(static_cast<DWORD>(index));
}

}  // namespace zelvsc::doc

void CZelVirtualSmartCardDoc::OnOperationLoad() {
    CString message = u"Please select the reader!";
    if (const ReaderInfo* reader = zelvsc::doc::SelectedReader(*this)) {
        std::u16string atrText;
        CCardDialogsOps* dialogs = GetCardDialogs();
        if (!dialogs || !dialogs->RunLoadCard(&atrText)) return;
        CUtil util;
        std::vector<BYTE> atr = util.ParseHex(util.ToNarrow(atrText));
        message = u"No ATR for card available !";
        if (!atr.empty()) {
            LoadCardRequest request;
            request.readerIndex = reader->index;
            request.atr = std::move(atr);
            std::vector<BYTE> bytes = request.Build();
            message.Format(u"Error during loading card in reader: %s!", reader->name.c_str());
            std::unique_ptr<CDriverCom> driver = CreateDriverCom();
            if (driver->LoadCard(bytes.data(), static_cast<DWORD>(bytes.size())) == DriverOk)
                message.Format(u"Loading card in reader: %s was successfuly!", reader->name.c_str());
        }
    }
    LogHistory(message);
}

void CZelVirtualSmartCardDoc::OnOperationEject() {
    CString message = u"Please select the reader!";
    if (const ReaderInfo* reader = zelvsc::doc::SelectedReader(*this)) {
        message.Format(u"Error during eject card from reader: %s!", reader->name.c_str());
        if (m_readers->EjectCard(reader->index) == 0)
            message.Format(u"Eject card from reader: %s was successfuly!", reader->name.c_str());
    }
    LogHistory(message);
}

void CZelVirtualSmartCardDoc::OnOperationReaderName() {
    if (CCardDialogsOps* dialogs = GetCardDialogs()) dialogs->RunReaderName();
}
