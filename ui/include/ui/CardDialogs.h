#pragma once
// Installs CDlgLoadCard and CDlgReaderName as the document's card dialogs
// (document/DocCardDialogs.h). The application calls it once at start-up;
// the dialogs are owned by the main window when there is one.

void UseCardDialogs();
