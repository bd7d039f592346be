#pragma once
// The "Load card" and "Reader name" dialogs as the document uses them. The
// dialogs belong to the user-interface layer, which the document does not
// include; that layer installs them here when the application starts
// (ui/CardDialogs.h), and tests may install their own. Without them Load and
// Reader name behave as if the dialog had been cancelled.

#include <memory>
#include <string>

class CCardDialogsOps {
public:
    virtual ~CCardDialogsOps() = default;
    // Shows "Load card" modally. True, with the ATR text to insert, when it
    // ended with OK; false otherwise.
    virtual bool RunLoadCard(std::u16string* pAtr) = 0;
    // Shows "Reader name" modally; its outcome does not matter.
    virtual void RunReaderName() = 0;
};

// Null removes them. Used on the user-interface thread only.
void SetCardDialogs(std::shared_ptr<CCardDialogsOps> dialogs);
CCardDialogsOps* GetCardDialogs();
