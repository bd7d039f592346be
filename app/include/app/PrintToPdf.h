#pragma once
// "--print-to FILE.pdf": the manager opens its document as usual (with the
// trace file given on the command line, if any), prints it to FILE.pdf
// through the command list view's print job, with no window and no dialog,
// and ends: exit code 0 when the print job wrote the file, 1 otherwise (with
// a message on stderr that names the reason).

#include <framework/cstring.h>

class CDocument;
class CWinApp;

// Takes "--print-to FILE" (or "--print-to=FILE") out of argv. False when the
// option is given without a file name.
bool TakePrintToOption(int& argc, char** argv);
bool IsPrintToRequested();
const CString& PrintToPath();

// Prints the application's document to the requested file and records the
// outcome for PrintToExitCode. Called once the document and its views exist.
bool RunPrintTo(CWinApp& app);
int PrintToExitCode();
