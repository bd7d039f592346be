// Monitoring: Start hands the command list to the driver and starts the
// worker that reads the driver's reports; Stop ends it and logs the totals.
//
// No lock guards the document. While monitoring runs the user-interface
// thread leaves the command list alone (its editing commands are disabled),
// the worker only writes the records' status and m_nExecuted, and the
// user-interface thread reads m_nExecuted only after m_hMonitorDone, which
// the worker signals as its last act on the document. The worker's row
// updates travel to the view by value without waiting (the view's
// UpdateStatus), so the worker never blocks on the user-interface thread.

#include "document/ZelVirtualSmartCardDoc.h"

#include <memory>
#include <mutex>
#include <system_error>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

#include <framework/app.h>

#include "DocSelection.h"
#include "driver/CDriverCom.h"
#include "driver/DriverRecords.h"
#include "readers/CSCReader.h"
#include "util/CUtil.h"

namespace {

const char16_t* Outcome(bool success)
{
    return success ? u"success" : u"error";
}

// How long Stop lets the driver take to answer StopMonitor, and how long it
// then lets the worker take to see the end report, before it ends the
// worker's read itself. The driver answers both at once; only a stalled
// driver comes near these.
constexpr DWORD kStopReplyLimitMs = 3000;
constexpr DWORD kWorkerEndLimitMs = 3000;

// Waits until done is signalled or timeoutMs passed; true when signalled. On
// the user-interface thread the wait keeps handling that thread's events
// other than user input, so that nothing the worker might be waiting for is
// held up; the updates posted before the signal are then applied before the
// caller goes on.
bool WaitHandlingEvents(zelvsc::Event& done, DWORD timeoutMs = INFINITE, bool handleEvents = true)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!handleEvents || !app || QThread::currentThread() != app->thread())
        return done.Wait(timeoutMs) == WAIT_OBJECT_0;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (done.Wait(2) == WAIT_OBJECT_0)
            break;
        if (timeoutMs != INFINITE && clock.elapsed() >= static_cast<qint64>(timeoutMs))
            return false;
    }
    QCoreApplication::sendPostedEvents();
    return true;
}

}  // namespace

void CZelVirtualSmartCardDoc::OnMonitorStart()
{
    // Start is disabled while monitoring runs; a direct call must not start
    // a second worker over the first.
    if (m_bMonitoring)
        return;
    CString message = u"Please select the reader!";
    CCmdListViewOps* list = FindCmdListView();
    int selected = -1;
    const ReaderInfo* reader = docselection::SelectedReader(*this, &selected);
    if (list && reader) {
        std::unique_ptr<CDriverCom> driver = CreateDriverCom();
        // A Stop that could not reach the driver left its run going there,
        // with its records queued: end it before handing over new ones.
        if (m_bStopOwed && driver->StopMonitor() == DriverOk)
            m_bStopOwed = false;
        CUtil util;
        int inserted = 0;
        LONG last = DriverOk;
        for (const std::unique_ptr<CommandRecord>& record : m_commands) {
            if (last != DriverOk)
                break;
            record->readerIndex = selected;
            std::vector<BYTE> built = util.ToDriverRecord(reader->index, record.get());
            if (!built.empty()) {
                last = driver->InsertCommand(built.data(), static_cast<DWORD>(built.size()));
                if (last == DriverOk)
                    ++inserted;
            }
            record->status = StatusPending;
            list->UpdateStatus(record.get());
        }
        CString inserts;
        inserts.Format(u"Nr. items inserted %d. Operation finish with %s.", inserted,
                       Outcome(last == DriverOk));
        LogHistory(inserts);

        bool started = false;
        if (last == DriverOk && driver->StartMonitor() == DriverOk) {
            m_firstById.clear();
            for (const std::unique_ptr<CommandRecord>& record : m_commands)
                m_firstById.try_emplace(record->cmdId, record.get());
            m_bMonitoring = true;
            m_nExecuted = 0;
            m_hMonitorDone.Reset();
            try {
                m_worker = std::thread(&CZelVirtualSmartCardDoc::MonitorWorker, this);
                started = true;
            } catch (const std::system_error&) {
                // No worker will signal: the event is set again here, and the
                // driver told that monitoring is off once more (below).
                m_hMonitorDone.Set();
                m_bMonitoring = false;
            }
        }
        // A start that fails (a refused insertion, a refused StartMonitor,
        // no worker) must not leave the records the driver took queued: they
        // would answer the next run's commands. StopMonitor drops them.
        if (!started)
            driver->StopMonitor();
        message.Format(u"Monitor start with %s.", Outcome(started));
    }
    LogHistory(message);
}

DWORD CZelVirtualSmartCardDoc::MonitorWorker(CZelVirtualSmartCardDoc* pDoc)
{
    std::unique_ptr<CDriverCom> driver = pDoc->CreateDriverCom();
    {
        std::lock_guard lock(pDoc->m_workerDriverMutex);
        pDoc->m_pWorkerDriver = driver.get();
        if (pDoc->m_bWorkerCancelled)
            driver->CancelPending();
    }
    for (;;) {
        std::vector<BYTE> report;
        if (driver->ReadReport(&report) != DriverOk)
            break;
        if (pDoc->OnDriverReport(std::move(report)) != 0)
            break;
    }
    {
        std::lock_guard lock(pDoc->m_workerDriverMutex);
        pDoc->m_pWorkerDriver = nullptr;
    }
    pDoc->m_hMonitorDone.Set();
    return 0;
}

void CZelVirtualSmartCardDoc::CancelWorkerRead()
{
    std::lock_guard lock(m_workerDriverMutex);
    m_bWorkerCancelled = true;
    if (m_pWorkerDriver)
        m_pWorkerDriver->CancelPending();
}

// StopMonitor on a thread of its own, so that a driver that stalls cannot
// hold the caller: after kStopReplyLimitMs the request is cancelled. Opening
// the device gives up by itself when the driver does not greet it (devio's
// welcome limit), so this returns within that limit and kStopReplyLimitMs.
LONG CZelVirtualSmartCardDoc::SendStopMonitor(bool handleEvents)
{
    struct Shared {
        std::mutex mutex;
        CDriverCom* driver = nullptr;
        bool cancelled = false;
        LONG result = DriverNotOpen;
        zelvsc::ManualResetEvent done{false};
    };
    auto shared = std::make_shared<Shared>();
    std::thread sender([this, shared] {
        std::unique_ptr<CDriverCom> driver = CreateDriverCom();
        {
            std::lock_guard lock(shared->mutex);
            shared->driver = driver.get();
            if (shared->cancelled)
                driver->CancelPending();
        }
        const LONG result = driver->StopMonitor();
        {
            std::lock_guard lock(shared->mutex);
            shared->driver = nullptr;
            shared->result = result;
        }
        shared->done.Set();
    });
    if (!WaitHandlingEvents(shared->done, kStopReplyLimitMs, handleEvents)) {
        {
            std::lock_guard lock(shared->mutex);
            shared->cancelled = true;
            if (shared->driver)
                shared->driver->CancelPending();
        }
        WaitHandlingEvents(shared->done, INFINITE, handleEvents);
    }
    sender.join();
    return shared->result;
}

// Waits for the worker to end after StopMonitor went out (or could not).
// When the driver did not take the stop, no end report will come; otherwise
// the worker gets kWorkerEndLimitMs to read it. After that its read is ended
// from here. False when the worker had to be ended so.
bool CZelVirtualSmartCardDoc::AwaitWorkerEnd(bool stopDelivered, bool handleEvents)
{
    bool ended = stopDelivered && WaitHandlingEvents(m_hMonitorDone, kWorkerEndLimitMs, handleEvents);
    if (!ended && !m_hMonitorDone.IsSet()) {
        CancelWorkerRead();
        WaitHandlingEvents(m_hMonitorDone, INFINITE, handleEvents);
    } else {
        ended = true;
    }
    if (m_worker.joinable())
        m_worker.join();
    m_bWorkerCancelled = false;
    return ended;
}

LONG CZelVirtualSmartCardDoc::OnDriverReport(std::vector<BYTE> report)
{
    if (report.size() < DriverReport::kHeaderSize)
        return 6;
    if (zelvsc::driver::GetU32LE(report.data() + 4) == ReportEnd)
        return 8;
    const std::uint32_t cmdId = zelvsc::driver::GetU32LE(report.data());
    CommandRecord* match = nullptr;
    if (m_bMonitoring) {
        auto found = m_firstById.find(cmdId);
        if (found != m_firstById.end())
            match = found->second;
    } else {
        for (const std::unique_ptr<CommandRecord>& record : m_commands) {
            if (record->cmdId == cmdId) {
                match = record.get();
                break;
            }
        }
    }
    if (match) {
        match->status = StatusProcessed;
        if (CCmdListViewOps* list = FindCmdListView())
            list->UpdateStatus(match);
    }
    ++m_nExecuted;
    return 0;
}

// Stop ends within a bounded time whatever the driver does: a driver that
// stalls makes it report "error", and the records stay as they are.
void CZelVirtualSmartCardDoc::OnMonitorStop()
{
    // A Stop or a close that arrives while an earlier Stop waits is already
    // being answered by it.
    if (!m_bMonitoring || m_bStopping)
        return;
    m_bStopping = true;
    const LONG result = SendStopMonitor();
    const bool ended = AwaitWorkerEnd(result == DriverOk);
    m_bStopOwed = result != DriverOk;
    m_bMonitoring = false;
    m_bStopping = false;
    m_firstById.clear();

    CString total;
    total.Format(u"Total commands executed %d", static_cast<int>(m_nExecuted));
    LogHistory(total);
    CString stop;
    stop.Format(u"Monitor stop with %s.", Outcome(result == DriverOk && ended));
    LogHistory(stop);
}

void CZelVirtualSmartCardDoc::EndMonitorWorker()
{
    if (!m_worker.joinable())
        return;
    // The document is going: its waits handle no events.
    (void)AwaitWorkerEnd(SendStopMonitor(false) == DriverOk, false);
    m_bMonitoring = false;
}

void CZelVirtualSmartCardDoc::OnCloseDocument()
{
    // Closing from inside Stop's wait would free the document under the
    // worker; the close is then run again once that Stop has finished.
    if (m_bStopping) {
        AfxPostToUiThread([this] { OnCloseDocument(); });
        return;
    }
    OnMonitorStop();
    CDocument::OnCloseDocument();
}
