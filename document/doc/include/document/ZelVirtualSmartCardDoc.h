#pragma once
// The single document: the command list, the history, the reader list and
// the monitoring state, for the whole run. Views only show this data; the
// document tells them what to add, update or remove.
//
// The class is implemented by concern, one source file each: Doc.cpp
// (life, title, records, views, New), DocCommands.cpp (the command map and
// the update handler of every command), CommandAvailability.cpp (the rules
// that handler applies, CommandAvailability.h), DocHistory.cpp (LogHistory),
// DocDetect.cpp (driver detection in the new-document step), DocFile.cpp
// (File > Open and Save, the standard open, --print-to's file),
// DocClipboard.cpp (Edit > Copy, Cut, Paste and Undo), DocMonitor.cpp
// (Start and Stop over monitor/CMonitorRun, which the document shares with
// zelvsc-replay) and DocCard.cpp (Load, Eject and Reader name). Save
// replaces the file with platform/base's ReplaceFile, as a user's file.

#include <functional>
#include <memory>
#include <vector>

#include <framework/document.h>

#include "document/DocViews.h"
#include "document/HistoryEntry.h"
#include "monitor/CMonitorRun.h"
#include "util/CommandRecord.h"

class CCmdUI;
class CDriverCom;
class CSCReader;
class CView;
class CWnd;

class CZelVirtualSmartCardDoc : public CDocument {
    DECLARE_DYNCREATE(CZelVirtualSmartCardDoc)
public:
    CZelVirtualSmartCardDoc();
    ~CZelVirtualSmartCardDoc() override;

    // The title is always "Command manager", and the document never counts
    // as modified, so nothing ever asks whether to save it.
    void SetTitle(LPCWSTR lpszTitle) override;
    BOOL IsModified() override;
    void SetModifiedFlag(BOOL bModified = TRUE) override;

    // Runs the framework's step, then detects the driver and logs the outcome
    // as a history message. The New command does not come here.
    BOOL OnNewDocument() override;
    // The framework's standard open of a file named on the command line or
    // of a recent file: the file must exist and be readable, and nothing of
    // it is read (command lists are read by File > Open only); the records,
    // the history and the views stay as they are and the driver is not asked
    // (DocFile.cpp).
    BOOL OnOpenDocument(LPCWSTR lpszPathName) override;
    // --print-to's FILE: loads the file's records as File > Open does, then
    // detects the driver as the new-document step does. FALSE when the file
    // cannot be read (DocFile.cpp).
    BOOL OpenCommandListFile(LPCWSTR lpszPathName);
    // Stops a running monitoring (logging its two messages) before the
    // framework closes the document.
    void OnCloseDocument() override;

    // The record at position i of the command list, or null past the end.
    CommandRecord* GetCommand(std::size_t i) const;
    // Frees every record and history entry and resets the report count.
    // Touches no view.
    void ClearAll();
    // The first of the document's views of that kind, or null.
    CView* FindView(int kind) const;
    CDeviceViewOps* FindDeviceView() const;
    CCmdListViewOps* FindCmdListView() const;
    CHistoryViewOps* FindHistoryView() const;

    // Appends a time-stamped message to the history and shows it in the
    // history view. Without a history view the text is dropped. Called on
    // the user-interface thread only.
    void LogHistory(const std::u16string& text);
    // The entry at position i of the history, or null past the end.
    HistoryEntry* GetHistoryEntry(std::size_t i) const;

    CSCReader& GetReaders() const { return *m_readers; }
    const CommandList& GetCommands() const { return m_commands; }
    const HistoryList& GetHistory() const { return m_history; }
    bool IsMonitoring() const { return m_bMonitoring; }
    // Start is handing the records to the driver (IsMonitoring is false yet).
    bool IsStarting() const { return m_bStarting; }
    // A file's records are being read or added to the list (Open handles
    // events meanwhile).
    bool IsLoading() const { return m_bLoading; }
    // Save is writing the records (it handles events meanwhile).
    bool IsSaving() const { return m_bSaving; }
    // File > New is freeing the dropped records (it handles events
    // meanwhile; the document is already empty).
    bool IsClearing() const { return m_bClearing; }
    bool IsCutPending() const { return m_bCutPending; }

    // Appends a record at the end of the command list (the document owns it
    // from now on) and returns it. Touches no view.
    CommandRecord* AppendCommand(std::unique_ptr<CommandRecord> record);

    // Seams for tests: what the document builds for its reader list and for
    // each operation on the driver. Set before the document is created;
    // null restores the real parts.
    using ReaderListFactory = std::function<std::unique_ptr<CSCReader>()>;
    using DriverComFactory = std::function<std::unique_ptr<CDriverCom>()>;
    static void SetReaderListFactory(ReaderListFactory factory);
    static void SetDriverComFactory(DriverComFactory factory);

protected:
    std::unique_ptr<CDriverCom> CreateDriverCom() const;
    // The document's monitoring run, made on first use (DocMonitor.cpp).
    CMonitorRun& Monitor();

    // Command handlers (DocCommands.cpp and the files of each concern).
    void OnFileNew();
    // Print and Print Preview run the command list view's print job;
    // without that view they do nothing.
    void OnFilePrint();
    void OnFilePrintPreview();
    // Operation > Start and Stop (DocMonitor.cpp), Eject, Load and Reader
    // name (DocCard.cpp).
    void OnMonitorStart();
    void OnMonitorStop();
    void OnOperationEject();
    void OnOperationLoad();
    void OnOperationReaderName();
    // File > Open, Save and Save As (DocFile.cpp); Edit > Copy, Cut, Paste
    // and Undo (DocClipboard.cpp).
    void OnFileOpen();
    void OnFileSave();
    // Open's reading step for a path in the file system's form: false when
    // the file cannot be read; a list without records changes nothing.
    bool LoadCommandFile(const std::string& path);
    // The detection of the driver and its history message.
    void DetectDriver();
    void OnEditCopy();
    void OnEditCut();
    void OnEditPaste();
    void OnEditUndo();
    // Copy: true when the selected records were placed on the clipboard.
    bool CopySelectedToClipboard();
    // Paste: Pasted when the clipboard's text gave at least one record (the
    // text is then consumed), OtherText when it held text without one, NoText
    // when there was no text or the clipboard could not be opened.
    enum class PasteOutcome { NoText, OtherText, Pasted };
    PasteOutcome PasteFromClipboard();
    // Sends StopMonitor and waits for a worker that still runs, logging
    // nothing and handling no events; for the destructor.
    void EndMonitorWorker();
    void OnUpdateDocCommand(CCmdUI* pCmdUI);
    // True when the command list view's window could open the clipboard and
    // found text there (the clipboard is closed again at once).
    bool ClipboardHasText() const;

    CommandList m_commands;
    HistoryList m_history;
    std::unique_ptr<CSCReader> m_readers;
    bool m_bMonitoring = false;
    bool m_bCutPending = false;
    // The count of driver reports of the last monitoring run, taken from
    // the run when Stop has waited for its worker.
    DWORD m_nExecuted = 0;
    // Stop is waiting for the worker (it handles events meanwhile).
    bool m_bStopping = false;
    // Start is handing the records over (it handles events between slices);
    // a Stop or close meanwhile sets m_bStopAfterStart, which ends the
    // hand-over at the next slice and stops the run once it has started.
    bool m_bStarting = false;
    bool m_bStopAfterStart = false;
    // Open is reading a file or adding its records to the list.
    bool m_bLoading = false;
    // Save is writing the records to a file.
    bool m_bSaving = false;
    // New is freeing the records it dropped.
    bool m_bClearing = false;
    // The monitoring itself (monitor/CMonitorRun), with the document's
    // driver channels; m_monitorViews carries its record updates to the
    // command list view.
    std::unique_ptr<CMonitorObserver> m_monitorViews;
    std::unique_ptr<CMonitorRun> m_monitor;

    // Tests reach the protected state through this one class of theirs.
    friend struct DocTestAccess;

    DECLARE_MESSAGE_MAP()
};
