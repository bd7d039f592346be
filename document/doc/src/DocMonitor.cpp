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

#include <system_error>

#include <QCoreApplication>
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

// Waits until done is signalled. On the user-interface thread the wait keeps
// handling that thread's events other than user input, so that nothing the
// worker might be waiting for is held up; the updates posted before the
// signal are then applied before the caller goes on.
void WaitHandlingEvents(zelvsc::Event& done)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        done.Wait(INFINITE);
        return;
    }
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (done.Wait(2) == WAIT_OBJECT_0)
            break;
    }
    QCoreApplication::sendPostedEvents();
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
                // driver told that monitoring is off once more.
                m_hMonitorDone.Set();
                m_bMonitoring = false;
                driver->StopMonitor();
            }
        }
        message.Format(u"Monitor start with %s.", Outcome(started));
    }
    LogHistory(message);
}

DWORD CZelVirtualSmartCardDoc::MonitorWorker(CZelVirtualSmartCardDoc* pDoc)
{
    std::unique_ptr<CDriverCom> driver = pDoc->CreateDriverCom();
    for (;;) {
        std::vector<BYTE> report;
        if (driver->ReadReport(&report) != DriverOk)
            break;
        if (pDoc->OnDriverReport(std::move(report)) != 0)
            break;
    }
    pDoc->m_hMonitorDone.Set();
    return 0;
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

void CZelVirtualSmartCardDoc::OnMonitorStop()
{
    // A Stop or a close that arrives while an earlier Stop waits is already
    // being answered by it.
    if (!m_bMonitoring || m_bStopping)
        return;
    m_bStopping = true;
    std::unique_ptr<CDriverCom> driver = CreateDriverCom();
    const LONG result = driver->StopMonitor();
    WaitHandlingEvents(m_hMonitorDone);
    if (m_worker.joinable())
        m_worker.join();
    m_bMonitoring = false;
    m_bStopping = false;
    m_firstById.clear();

    CString total;
    total.Format(u"Total commands executed %d", static_cast<int>(m_nExecuted));
    LogHistory(total);
    CString stop;
    stop.Format(u"Monitor stop with %s.", Outcome(result == DriverOk));
    LogHistory(stop);
}

void CZelVirtualSmartCardDoc::EndMonitorWorker()
{
    if (!m_worker.joinable())
        return;
    CreateDriverCom()->StopMonitor();
    m_hMonitorDone.Wait(INFINITE);
    m_worker.join();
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
