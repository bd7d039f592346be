// Monitoring: Start hands the command list to the driver and starts the
// worker that reads the driver's reports; Stop ends it and logs the totals.
// The run itself (the hand-over, the worker, the marking of records and the
// bounded stop) is monitor/CMonitorRun; this file gives it the document's
// driver channels, carries its record updates to the command list view and
// logs the outcomes.
//
// While monitoring runs the user-interface thread leaves the command list
// alone (its editing commands are disabled), and reads the report count only
// after Stop has waited for the worker. The worker's row updates travel to
// the view by value without waiting (the view's UpdateStatus and
// UpdateConsumed), so the worker never blocks on the user-interface thread,
// whose waits in Stop keep handling its events.

#include "document/ZelVirtualSmartCardDoc.h"

#include <framework/app.h>
#include <framework/frame.h>
#include <framework/print.h>

#include "DocSelection.h"
#include "DocWork.h"
#include "driver/CDriverCom.h"
#include "platform/utf.h"
#include "readers/CSCReader.h"

namespace {

const char16_t* Outcome(bool success) { return success ? u"success" : u"error"; }

// Waits until done is signalled or timeoutMs passed; true when signalled. On
// the user-interface thread the wait keeps handling that thread's events
// other than user input, so that nothing the worker might be waiting for is
// held up; the updates posted before the signal are then applied before the
// caller goes on.
bool WaitHandlingEvents(zelvsc::Event& done, DWORD timeoutMs) {
    if (!AfxIsUiThread()) return done.Wait(timeoutMs) == WAIT_OBJECT_0;
    const zelvsc::doc::CStopwatch clock;
    for (;;) {
        AfxPumpMessagesExceptInput();
        if (done.Wait(2) == WAIT_OBJECT_0) break;
        if (timeoutMs != INFINITE && clock.Elapsed() >= static_cast<long long>(timeoutMs)) return false;
    }
    AfxDeliverPostedMessages();
    return true;
}

// The run's record updates, for the document's command list view: on Start
// directly (user-interface thread), from the worker by value.
class CDocMonitorViews : public CMonitorObserver {
public:
    explicit CDocMonitorViews(CZelVirtualSmartCardDoc* pDoc) : m_pDoc(pDoc) {}
    void OnRecordQueued(CommandRecord* pRecord) override {
        CCmdListViewOps* list = m_pHeldView ? m_pHeldView : m_pDoc->FindCmdListView();
        if (m_bHoldView) m_pHeldView = list;
        if (list) list->UpdateStatus(pRecord);
    }
    // Within one of Start's slices on the user-interface thread no event is
    // handled, so no view can go: the view found for the slice's first
    // queued record serves the others (the lookup casts over the document's
    // views). Each call forgets the view found before.
    void HoldViewForSlice(bool bHold) {
        m_bHoldView = bHold;
        m_pHeldView = nullptr;
    }
    void OnRecordConsumed(CommandRecord* pRecord, std::vector<BYTE> command) override {
        if (CCmdListViewOps* list = m_pDoc->FindCmdListView()) list->UpdateConsumed(pRecord, std::move(command));
    }

private:
    CZelVirtualSmartCardDoc* m_pDoc;
    bool m_bHoldView = false;
    CCmdListViewOps* m_pHeldView = nullptr;
};

}  // namespace

CMonitorRun& CZelVirtualSmartCardDoc::Monitor() {
    if (!m_monitor) {
        m_monitorViews = std::make_unique<CDocMonitorViews>(this);
        m_monitor = std::make_unique<CMonitorRun>([this] { return CreateDriverCom(); });
    }
    return *m_monitor;
}

// A long list goes over in slices (CMonitorRun::kSliceRecords records each);
// between them, at most every kEventSliceMs, the user-interface thread
// handles its events other than user input (as Stop's wait does: a click
// waits until Start is done) and the status bar's message pane shows
// "Inserting records: N of M". User input is held back so that nothing can
// open, edit or start over the list while it goes over; a Stop or a close
// that arrives all the same (posted, or from the window system) ends the
// hand-over at the next slice: the run then starts with the records handed
// over so far, logs as usual, and is stopped at once.
void CZelVirtualSmartCardDoc::OnMonitorStart() {
    // Start is disabled while monitoring runs; a direct call must not start
    // a second worker over the first.
    if (m_bMonitoring || m_bStarting) return;
    CString message = u"Please select the reader!";
    CCmdListViewOps* list = FindCmdListView();
    int selected = -1;
    const ReaderInfo* reader = zelvsc::doc::SelectedReader(*this, &selected);
    if (list && reader) {
        using zelvsc::doc::kEventSliceMs;
        const bool onUiThread = AfxIsUiThread();
        CFrameWnd* frame = dynamic_cast<CFrameWnd*>(AfxGetMainWnd());
        bool progressShown = false;
        zelvsc::doc::CStopwatch sinceEvents;
        CMonitorRun& run = Monitor();
        auto* views = static_cast<CDocMonitorViews*>(m_monitorViews.get());
        auto slice = [&](std::size_t reached, std::size_t total) {
            views->HoldViewForSlice(onUiThread);
            if (onUiThread && sinceEvents.Elapsed() >= kEventSliceMs) {
                if (frame) {
                    CString progress;
                    progress.Format(u"Inserting records: %d of %d", static_cast<int>(reached), static_cast<int>(total));
                    frame->SetMessageText(progress.c_str());
                    progressShown = true;
                }
                AfxPumpMessagesExceptInput();
                sinceEvents.Restart();
            }
            return !m_bStopAfterStart;
        };
        m_bStarting = true;
        m_bStopAfterStart = false;
        views->HoldViewForSlice(onUiThread);
        const CMonitorRun::StartOutcome outcome = run.Start(m_commands, selected, reader->index, views, slice);
        views->HoldViewForSlice(false);
        m_bStarting = false;
        if (progressShown) frame->OnUpdateIdleMessage();
        CString inserts;
        inserts.Format(u"Nr. items inserted %d. Operation finish with %s.", outcome.inserted,
                       Outcome(outcome.insertedOk));
        LogHistory(inserts);
        if (outcome.started) {
            m_bMonitoring = true;
            m_nExecuted = 0;
        }
        message.Format(u"Monitor start with %s.", Outcome(outcome.started));
        LogHistory(message);
        if (outcome.readerHeld && frame) {
            // Another program monitors a reader: the message pane names it.
            const std::u16string name = zelvsc::Utf8ToUtf16(outcome.holder.name);
            CString held;
            held.Format(u"Reader %d is monitored by %s (pid %d)", static_cast<int>(outcome.holder.readerIndex),
                        outcome.holder.pid ? name.c_str() : u"another program", static_cast<int>(outcome.holder.pid));
            frame->SetMessageText(held.c_str());
        }
        if (m_bStopAfterStart) {
            m_bStopAfterStart = false;
            OnMonitorStop();
        }
        return;
    }
    LogHistory(message);
}

// Stop ends within a bounded time whatever the driver does: a driver that
// stalls makes it report "error", and the records stay as they are.
void CZelVirtualSmartCardDoc::OnMonitorStop() {
    // A Stop or a close that arrives while an earlier Stop waits is already
    // being answered by it.
    if (m_bStarting) {
        m_bStopAfterStart = true;
        return;
    }
    if (!m_bMonitoring || m_bStopping) return;
    m_bStopping = true;
    const CMonitorRun::StopOutcome outcome = Monitor().Stop(WaitHandlingEvents);
    m_nExecuted = outcome.executed;
    m_bMonitoring = false;
    m_bStopping = false;

    CString total;
    total.Format(u"Total commands executed %d", static_cast<int>(m_nExecuted));
    LogHistory(total);
    CString stop;
    stop.Format(u"Monitor stop with %s.", Outcome(outcome.stopDelivered && outcome.workerEnded));
    LogHistory(stop);
}

void CZelVirtualSmartCardDoc::EndMonitorWorker() {
    if (!m_monitor || !m_monitor->IsRunning()) return;
    // The document is going: its waits handle no events.
    m_nExecuted = m_monitor->Stop(CMonitorRun::PlainWait).executed;
    m_bMonitoring = false;
}

void CZelVirtualSmartCardDoc::OnCloseDocument() {
    // Closing from inside Stop's wait would free the document under the
    // worker, and from inside Start's hand-over under Start itself; the
    // close is then run again once that Stop or Start has finished.
    // A print job reads the records page by page: it is cancelled, and the
    // close runs once the job has let go of its current page.
    if (m_bStarting) m_bStopAfterStart = true;
    if (AfxIsPrinting()) AfxCancelPrintJob();
    if (m_bStopping || m_bStarting || m_bLoading || m_bSaving || m_bClearing || AfxIsPrinting()) {
        AfxPostToUiThread([this] { OnCloseDocument(); });
        return;
    }
    OnMonitorStop();
    CDocument::OnCloseDocument();
}
