#pragma once
// Test support: the manager started as the program starts it (the
// application object's InitInstance without arguments), over substitutes for
// the reader list and the driver, with access to its document and panes.

#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QWidget>

#include "app/ZelVirtualSmartCardApp.h"
#include "document/ZelVirtualSmartCardDoc.h"
#include "driver/CDriverCom.h"
#include "readers/CSCReader.h"
#include "ui/CmdListView.h"
#include "ui/DeviceView.h"
#include "ui/HistoryView.h"
#include "ui/MainFrame.h"
#include "ui/TabWnd.h"

namespace zelvsc::test {

struct FakeReader {
    std::u16string name, vendor, product, regPath, service;
};

// The real reader list (on an empty state root) filled with the test's
// records; Refresh takes the contents queued in NextContents.
class FakeReaderList : public CSCReader {
public:
    explicit FakeReaderList(std::vector<FakeReader> readers);
    void Refresh() override;

    static std::vector<FakeReader>& NextContents();
    static int& RefreshCount();

private:
    void Fill(const std::vector<FakeReader>& readers);
};

// Driver channel whose version query answers as the test says.
class FakeDriverCom : public CDriverCom {
public:
    FakeDriverCom();
    LONG QueryVersion(std::u16string* pVersion) override;
    // When not 0, the open error every new object reports (GetOpenError).
    static DWORD& OpenError();
    static LONG& Result();
    static std::u16string& Version();
    static int& Queries();
};

// Installs the substitutes for every document created while it lives.
struct Substitutes {
    explicit Substitutes(std::vector<FakeReader> readers, LONG versionResult = DriverNotOpen,
                         std::u16string version = u"");
    ~Substitutes();
};

// The started manager. Reaches the panes through the frame's members.
class ManagerWindow {
public:
    // args: the command line after the program's name.
    explicit ManagerWindow(std::vector<CString> args = {});
    ~ManagerWindow();

    bool Started() const { return m_started; }
    CMainFrame* Frame() const;
    CZelVirtualSmartCardDoc* Doc() const;
    CDeviceView* Tree() const;
    CCmdListView* List() const;
    CTabWnd* Tabs() const;
    CHistoryView* History() const;
    void Pump(int ms = 0);

private:
    std::unique_ptr<CZelVirtualSmartCardApp> m_app;
    bool m_started = false;
};

std::vector<std::u16string> ListRowTexts(CListCtrl& list, int col);

}  // namespace zelvsc::test
