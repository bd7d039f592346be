/*
 * Runs two modal dialogs over the main window for callers that reach them through CCardDialogsOps;
 * UseCardDialogs installs the implementation.
 */
#include "ui/CardDialogs.h"

#include <framework/app.h>

#include "document/DocCardDialogs.h"
#include "ui/CDlgLoadCard.h"
#include "ui/CDlgReaderName.h"

namespace {

class CCardDialogs : public CCardDialogsOps {
public:
    bool RunLoadCard(std::u16string* pAtr) override {
        CDlgLoadCard dialog(AfxGetMainWnd());
        // Cancelling leaves *pAtr untouched.
        if (dialog.DoModal() != IDOK) return false;
        // A null pAtr still returns true after OK.
        if (pAtr) *pAtr = dialog.GetAtr();
        return true;
    }

    void RunReaderName() override {
        CDlgReaderName dialog(AfxGetMainWnd());
        dialog.DoModal();
    }
};

}  // namespace

void UseCardDialogs() { SetCardDialogs(std::make_shared<CCardDialogs>()); }
