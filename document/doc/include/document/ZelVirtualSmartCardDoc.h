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
// (Start, Stop and the monitoring worker) and DocCard.cpp (Load, Eject and
// Reader name). FileReplace.cpp holds Save's replacement of the file.

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <framework/document.h>

#include "document/CommandRecord.h"
#include "document/DocViews.h"
#include "document/HistoryEntry.h"
#include "platform/sync.h"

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

    // One report of the driver, handed over by the monitoring worker, which
    // gives up the buffer. 0 to go on reading; 6 for a missing or short
    // report (under 8 bytes) and 8 for the end report, which end the worker.
    // Runs on the worker thread (DocMonitor.cpp).
    virtual LONG OnDriverReport(std::vector<BYTE> report);
    // The worker thread's procedure: reads reports until a read fails or
    // OnDriverReport says stop, then signals m_hMonitorDone; gives 0.
    static DWORD MonitorWorker(CZelVirtualSmartCardDoc* pDoc);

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
    // nothing; for the destructor.
    void EndMonitorWorker();
    // StopMonitor within a bounded time, whatever the driver does
    // (DocMonitor.cpp). Its waits on the user-interface thread handle that
    // thread's events other than user input, unless handleEvents is false.
    LONG SendStopMonitor(bool handleEvents = true);
    // Waits for the worker after the stop, ending its read when it does not
    // end by itself; false when it had to be ended so.
    bool AwaitWorkerEnd(bool stopDelivered, bool handleEvents = true);
    // Ends the worker's read from another thread (also before the worker
    // has opened its channel).
    void CancelWorkerRead();
    void OnUpdateDocCommand(CCmdUI* pCmdUI);
    // True when the command list view's window could open the clipboard and
    // found text there (the clipboard is closed again at once).
    bool ClipboardHasText() const;

    CommandList m_commands;
    HistoryList m_history;
    std::unique_ptr<CSCReader> m_readers;
    bool m_bMonitoring = false;
    bool m_bCutPending = false;
    DWORD m_nExecuted = 0;
    // Signalled whenever no monitoring worker runs.
    zelvsc::ManualResetEvent m_hMonitorDone{true};
    std::thread m_worker;
    // Stop is waiting for the worker (it handles events meanwhile).
    bool m_bStopping = false;
    // The last Stop could not deliver StopMonitor; the next Start sends it.
    bool m_bStopOwed = false;
    // The worker's channel while it runs, for CancelWorkerRead.
    std::mutex m_workerDriverMutex;
    CDriverCom* m_pWorkerDriver = nullptr;  // under m_workerDriverMutex
    bool m_bWorkerCancelled = false;        // under m_workerDriverMutex
    // The first record of each id, built when monitoring starts; the list
    // does not change while monitoring runs.
    std::unordered_map<std::uint32_t, CommandRecord*> m_firstById;

    // Tests reach the protected state through this one class of theirs.
    friend struct DocTestAccess;

    DECLARE_MESSAGE_MAP()
};
