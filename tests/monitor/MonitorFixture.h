#pragma once
// Test support for monitoring and card control: the manager's window
// (offscreen) over a private device folder and state root, with the real
// driver channel, a fixed reader list, records loaded straight into the
// document, and a scripted control device for reports the real driver never
// sends.

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <framework/dialog.h>

#include "ManagerWindow.h"
#include "daemon_harness.h"
#include "platform/devio_server.h"

namespace zelvsc::test::monitor {

// A fresh state root (ZELVSC_ROOT) for the registry, removed at the end.
class TempStateRoot {
public:
    TempStateRoot();
    ~TempStateRoot();
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    std::string m_previous;
};

// A control device that answers every request with success and no output,
// the version query with a chosen text, and each read with the next scripted
// report; a read past the script closes the connection, so the reader's read
// fails. It keeps every request it got.
class ScriptedDevice {
public:
    struct Call {
        DWORD code;
        std::vector<BYTE> input;
    };
    ScriptedDevice(const std::string& deviceDir, std::vector<std::vector<BYTE>> reports,
                   std::u16string version = u"1.0");
    // Requests with this I/O control code are refused from now on (they are
    // still kept).
    void Refuse(DWORD code);
    ~ScriptedDevice();
    std::vector<Call> Calls(DWORD code) const;

private:
    mutable std::mutex m_mutex;
    std::deque<std::vector<BYTE>> m_reports;
    std::u16string m_version;
    std::vector<Call> m_calls;
    std::vector<DWORD> m_refused;
    zelvsc::devio::DeviceServer m_server;
};

std::vector<BYTE> Report(DWORD cmdId, DWORD kind = 0, std::size_t size = 8);

struct Rec {
    DWORD cmdId;
    std::vector<BYTE> data;
};

// The manager over a fixed list of readers named as zelvscd names them, and
// the real driver channel in the device folder of this process.
class Manager {
public:
    explicit Manager(unsigned readers = 1);
    // Over the real reader list instead (PC/SC and the device installer).
    struct RealReaders {};
    explicit Manager(RealReaders);
    ~Manager();

    CZelVirtualSmartCardDoc& Doc() { return *m_window->Doc(); }
    CMainFrame& Frame() { return *m_window->Frame(); }
    zelvsc::test::ManagerWindow& Window() { return *m_window; }
    // Appends records to the document and shows them in the list, as Open does.
    void Load(const std::vector<Rec>& records);
    // Appends the records of a command-list file, as Open does; false when
    // the file cannot be read.
    bool LoadFile(const std::string& path);
    void SelectReader(unsigned n);
    // Runs a command as the menu would, when it is enabled.
    bool Command(UINT nID);
    std::vector<std::u16string> History();
    // The status cell of each row, top to bottom.
    std::vector<std::u16string> Statuses();
    // Handles events until pred holds or timeoutMs passed; gives pred().
    bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = 5000);

private:
    std::unique_ptr<zelvsc::test::Substitutes> m_substitutes;
    std::unique_ptr<zelvsc::test::ManagerWindow> m_window;
};

// Answers the next modal dialogs: fill gets the dialog and returns the button.
class DialogAnswers {
public:
    explicit DialogAnswers(std::function<int(CDialog&)> fill);
    ~DialogAnswers();
    int Count() const { return m_count; }

private:
    int m_count = 0;
};

// Sets the text of a dialog's control.
void SetItemText(CDialog& dialog, int nID, const std::u16string& text);

}  // namespace zelvsc::test::monitor
