#pragma once
// "--print-to FILE.pdf": the manager opens its document as usual (with the
// trace file given on the command line, if any), prints it to FILE.pdf
// through the command list view's print job, with no window and no dialog,
// and ends: exit code 0 when the print job wrote the file, 1 otherwise (with
// a message on stderr that names the reason).

#include <framework/cstring.h>

class CDocument;
class CWinApp;

// Asks for the print to file (UTF-8; bytes that are none are kept escaped).
void RequestPrintTo(const char* file);
bool IsPrintToRequested();
const CString& PrintToPath();

// Prints the application's document to the requested file and records the
// outcome for PrintToExitCode. Called once the document and its views exist.
bool RunPrintTo(CWinApp& app);
int PrintToExitCode();
