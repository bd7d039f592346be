#pragma once
// Test support for the file and clipboard commands: the started manager
// (offscreen) over an empty reader list, a temporary working folder, file
// dialogs answered from a script, and the clipboard's bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <framework/filedialog.h>

#include "ManagerWindow.h"

// Reaches the document's protected handlers and state.
struct DocTestAccess {
    static void Copy(CZelVirtualSmartCardDoc& doc) { doc.OnEditCopy(); }
    static bool& CutPending(CZelVirtualSmartCardDoc& doc) { return doc.m_bCutPending; }
};

namespace zelvsc::test::docfile {

// A fresh folder that is the process's working folder while it lives; it is
// removed with everything in it at the end.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    // The names in the folder, sorted.
    std::vector<std::string> Names() const;

private:
    std::string m_path;
    std::string m_previous;
};

// Answers each file dialog with the next queued path (nothing is Cancel; an
// empty queue cancels too) and keeps what every dialog was set up with.
class FileDialogScript {
public:
    struct Seen {
        bool open;
        std::u16string defExt, filter;
        DWORD flags;
    };
    FileDialogScript();
    ~FileDialogScript();
    void Answer(std::optional<std::string> path) { m_answers.push_back(std::move(path)); }
    const std::vector<Seen>& seen() const { return m_seen; }

private:
    std::vector<std::optional<std::string>> m_answers;
    std::vector<Seen> m_seen;
};

struct Rec {
    std::uint32_t id;
    std::u16string description = u"record";
    std::vector<std::uint8_t> data = {0x01};
    std::uint32_t type = 0;
};

class DocFileTest : public ::testing::Test {
protected:
    DocFileTest();
    ~DocFileTest() override;

    CZelVirtualSmartCardDoc& Doc() const { return *window.Doc(); }
    CListCtrl& Rows() const { return window.List()->GetListCtrl(); }
    // Issues a command as the menu would; false when it was disabled or
    // nothing handled it.
    bool Command(UINT id);
    bool Enabled(UINT id);
    // A record appended to the document and shown in the view.
    CommandRecord* Add(const Rec& rec);
    void Select(const std::vector<int>& rows);
    std::vector<std::uint32_t> DocIds() const;
    // The item numbers of the rows from the top, from the records the rows
    // hold; checked against the rows' texts.
    std::vector<std::uint32_t> RowIds() const;
    std::vector<std::u16string> HistoryTexts() const;

    zelvsc::test::Substitutes substitutes{{}};
    zelvsc::test::ManagerWindow window;
    TempFolder folder;
    FileDialogScript dialogs;
};

std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);
// The command-list text (bare line feed) of the records.
std::string ListText(const std::vector<Rec>& records);
// The clipboard's plain text as bytes; nothing when it holds no text.
std::optional<std::string> ClipboardBytes();
void SetClipboardBytes(const std::string& bytes);

}  // namespace zelvsc::test::docfile
