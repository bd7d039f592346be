#pragma once
// Internals shared by the print job, the print preview and the settings.

#include <framework/dc.h>

class QImage;
class QPrinter;

namespace zelvsc::fw {

// The printer chosen with File > Print Setup, kept for the run.
QPrinter& AppPrinter();
// The page set-up and output choices of from, given to a job's printer.
void CopySettings(const QPrinter& from, QPrinter& to);
// A context on a printer that draws nothing until its first StartPage.
void MakePrinterDC(CDC& dc, QPrinter* printer);
// A printing context that draws into image, at dpi dots per inch: a page
// of a print preview.
void MakePreviewDC(CDC& dc, QImage* image, int dpi);
// Hands the heap's free pages back to the system, after a large structure
// (a report's page images, a command list) has been freed.
void ReleaseFreeMemory();

}  // namespace zelvsc::fw
