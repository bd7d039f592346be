#include "zelvsc_test/TempDir.h"
#include "MonitorFixture.h"

#include <algorithm>

#include <stdlib.h>

#include <filesystem>

#include <QApplication>
#include <QElapsedTimer>

#include "tracefile/DataInfo.h"
#include "tracefile/ListText.h"
#include "util/CUtil.h"
#include "vdriver/control_records.h"
#include "vdriver/control_wire.h"

namespace zelvsc::test::monitor {

TempStateRoot::TempStateRoot() {
    if (const char* previous = std::getenv("ZELVSC_ROOT")) m_previous = previous;
    m_path = zelvsc::test::MakeTempDir("zelvsc-monitor.");
    ::setenv("ZELVSC_ROOT", m_path.c_str(), 1);
}

TempStateRoot::~TempStateRoot() {
    if (m_previous.empty()) ::unsetenv("ZELVSC_ROOT");
    else ::setenv("ZELVSC_ROOT", m_previous.c_str(), 1);
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
}

ScriptedDevice::ScriptedDevice(const std::string& deviceDir, std::vector<std::vector<BYTE>> reports,
                               std::u16string version)
    : m_reports(reports.begin(), reports.end()), m_version(std::move(version)) {
    m_server.Start(
        deviceDir + "/ZelVirtualSmartCard",
        [this](const zelvsc::devio::Request& request) -> std::optional<zelvsc::devio::Reply> {
            std::lock_guard<std::mutex> lock(m_mutex);
            zelvsc::devio::Reply reply;
            if (request.op == zelvsc::devio::kOpRead) {
                if (m_reports.empty()) return std::nullopt;
                reply.output = std::move(m_reports.front());
                m_reports.pop_front();
                return reply;
            }
            m_calls.push_back({request.ioControlCode, std::vector<BYTE>(request.input.begin(), request.input.end())});
            if (std::find(m_refused.begin(), m_refused.end(), request.ioControlCode) != m_refused.end()) {
                reply.error = ERROR_GEN_FAILURE;
                return reply;
            }
            if (request.ioControlCode == IOCTL_ZELVSC_QUERY_VERSION) {
                const BYTE* text = reinterpret_cast<const BYTE*>(m_version.c_str());
                reply.output.assign(text, text + (m_version.size() + 1) * 2);
            }
            return reply;
        });
}

ScriptedDevice::~ScriptedDevice() { m_server.Stop(); }

void ScriptedDevice::Refuse(DWORD code) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refused.push_back(code);
}

std::vector<ScriptedDevice::Call> ScriptedDevice::Calls(DWORD code) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Call> calls;
    for (const Call& call : m_calls)
        if (call.code == code) calls.push_back(call);
    return calls;
}

std::vector<BYTE> Report(DWORD cmdId, DWORD kind, std::size_t size) {
    std::vector<BYTE> bytes(std::max<std::size_t>(size, 8));
    zelvsc::driver::PutU32LE(bytes.data(), cmdId);
    zelvsc::driver::PutU32LE(bytes.data() + 4, kind);
    bytes.resize(size);
    return bytes;
}

namespace {

std::vector<zelvsc::test::FakeReader> ReaderNames(unsigned readers) {
    std::vector<zelvsc::test::FakeReader> list;
    for (unsigned n = 0; n < readers; ++n) {
        std::u16string number(1, static_cast<char16_t>(u'0' + n));
        list.push_back({u"Zelnora Virtual Card Reader " + number, u"Zelnora", u"Virtual Card Reader V1",
                        u"ROOT\\SMARTCARDREADER\\000" + number, u"zelvsc"});
    }
    return list;
}

// Gives the data member m_commands of any document: the pointer to member is
// formed inside a class derived from the document, which may name it.
struct CommandsOf : CZelVirtualSmartCardDoc {
    static CommandList& Of(CZelVirtualSmartCardDoc& doc) { return doc.*(&CommandsOf::m_commands); }
};

}  // namespace

Manager::Manager(unsigned readers) {
    std::vector<zelvsc::test::FakeReader> names = ReaderNames(readers);
    zelvsc::test::FakeReaderList::NextContents() = names;
    CZelVirtualSmartCardDoc::SetReaderListFactory(
        [names] { return std::make_unique<zelvsc::test::FakeReaderList>(names); });
    m_window = std::make_unique<zelvsc::test::ManagerWindow>();
}

Manager::Manager(RealReaders) {
    CZelVirtualSmartCardDoc::SetReaderListFactory(nullptr);
    m_window = std::make_unique<zelvsc::test::ManagerWindow>();
}

Manager::~Manager() {
    m_window.reset();
    CZelVirtualSmartCardDoc::SetReaderListFactory(nullptr);
}

void Manager::Load(const std::vector<Rec>& records) {
    for (const Rec& rec : records) {
        auto record = std::make_unique<CommandRecord>();
        record->cmdId = rec.cmdId;
        record->data = rec.data;
        record->description = u"command";
        CommandsOf::Of(Doc()).push_back(std::move(record));
        m_window->List()->AddCommand(CommandsOf::Of(Doc()).back().get());
    }
}

bool Manager::LoadFile(const std::string& path) {
    return zelvsc::ReadListFile(path, [this](const Zelnora1__DataInfoList& list) {
        CUtil util;
        for (const Zelnora1__DataInfoType* info : list.DataInfo) {
            std::unique_ptr<CommandRecord> record(util.FromDataInfo(info));
            if (!record) continue;
            CommandsOf::Of(Doc()).push_back(std::move(record));
            m_window->List()->AddCommand(CommandsOf::Of(Doc()).back().get());
        }
    });
}

void Manager::SelectReader(unsigned n) {
    CTreeCtrl& tree = m_window->Tree()->GetTreeCtrl();
    HTREEITEM item = tree.GetRootItem();
    for (unsigned i = 0; i < n && item; ++i) item = tree.GetNextSiblingItem(item);
    tree.SelectItem(item);
}

bool Manager::Command(UINT nID) {
    Frame().OnUpdateCmdUI();
    return Frame().OnCommand(nID);
}

std::vector<std::u16string> Manager::History() {
    std::vector<std::u16string> texts;
    for (const auto& entry : Doc().GetHistory()) texts.push_back(entry->text);
    return texts;
}

std::vector<std::u16string> Manager::Statuses() {
    return zelvsc::test::ListRowTexts(m_window->List()->GetListCtrl(), CCmdListView::ColStatus);
}

bool Manager::WaitUntil(const std::function<bool()>& pred, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > timeoutMs) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

DialogAnswers::DialogAnswers(std::function<int(CDialog&)> fill) {
    CDialog::SetModalHook([this, fill](CDialog& dialog) {
        ++m_count;
        int button = fill(dialog);
        if (CWnd* item = dialog.GetDlgItem(button)) item->SendMessage(BM_CLICK);
    });
}

DialogAnswers::~DialogAnswers() { CDialog::SetModalHook(nullptr); }

void SetItemText(CDialog& dialog, int nID, const std::u16string& text) {
    if (CWnd* item = dialog.GetDlgItem(nID)) item->SetWindowText(text.c_str());
}

}  // namespace zelvsc::test::monitor
