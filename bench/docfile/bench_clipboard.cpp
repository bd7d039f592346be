// Edit > Copy and Edit > Cut of a large selection in the started manager's
// window (offscreen), on the process's clipboard.
//   bench_clipboard [RECORDS] [RUNS]          defaults: 100000 3
// Three selections of RECORDS rows each:
//   all     every row of a list of RECORDS rows (Edit > Select All, Ctrl+A);
//   blocks  every other block of RECORDS / 10 rows of a list of 2 × RECORDS
//           rows (ranges picked with Shift and Ctrl+Shift), 10 ranges;
//   pieces  the same with blocks of 100 rows, RECORDS / 100 ranges.
// For each: Copy, then Cut, then Undo (brings the rows back for the next
// run). Targets, each a ratio to a floor measured in the same run: Copy
// against the list text of the same records made alone plus those bytes put
// on the clipboard alone; Cut against Copy plus the list control removing
// the same rows alone (each selected run at once, from the bottom up) plus
// the same records taken out of a list like the document's alone. The
// clipboard's bytes are checked against the list text of the selected records
// in row order, made here from the records, and their FNV-1a hash is printed
// so that runs of two builds can be compared byte for byte.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QItemSelectionModel>
#include <QMimeData>

#include "zelvsc_test/TempDir.h"
#include "bench_common.h"
#include "res/resource.h"
#include "support/ManagerWindow.h"
#include "tracefile/ListText.h"
#include "util/CUtil.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

std::uint64_t Fnv1a(const std::string& bytes) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::optional<std::string> ClipboardBytes() {
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    if (!mime || !mime->hasFormat(QStringLiteral("text/plain"))) return std::nullopt;
    return mime->data(QStringLiteral("text/plain")).toStdString();
}

// The list text of records, in the given order, as Copy is to place it.
std::string ExpectedText(const std::vector<const CommandRecord*>& records) {
    CUtil util;
    std::vector<std::unique_ptr<Zelnora1__DataInfoType>> infos;
    Zelnora1__DataInfoList list;
    for (const CommandRecord* record : records) {
        infos.emplace_back(util.ToDataInfo(record));
        list.DataInfo.push_back(infos.back().get());
    }
    return zelvsc::WriteListText(list).value_or(std::string());
}

// The targets: Copy and Cut against their floors.
constexpr double kCopyLimit = 1.3;
constexpr double kCutLimit = 1.5;

// Puts bytes on the clipboard as Copy places them (plain text).
void PlaceOnClipboard(const std::string& bytes) {
    auto* mime = new QMimeData;
    mime->setData(QStringLiteral("text/plain"), QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    QApplication::clipboard()->setMimeData(mime);
}

struct CaseResult {
    std::vector<double> copy, cut, undo, copyFloor;
    double removeAlone = 0;  // the selected rows and records removed alone
    bool bytesOk = true, cutOk = true, undoOk = true;
    std::uint64_t hash = 0;
    std::size_t size = 0;
    std::size_t selected = 0;
    double textAlone = 0;  // the list text made from the records, without the view
};

// Selects rows first..first+count-1 of every stride rows, in one selection
// change (stride == count: every row).
void SelectBlocks(CCmdListView* view, int rows, int count, int stride) {
    CListCtrl& list = view->GetListCtrl();
    list.SetItemState(-1, 0, LVIS_SELECTED);
    if (count == stride) {
        list.SetItemState(-1, LVIS_SELECTED, LVIS_SELECTED);
        return;
    }
    auto* tree = qobject_cast<QAbstractItemView*>(view->GetWidget());
    QAbstractItemModel* model = tree->model();
    QItemSelection selection;
    for (int top = 0; top < rows; top += stride)
        selection.select(model->index(top, 0), model->index(std::min(rows, top + count) - 1, 0));
    tree->selectionModel()->select(selection, QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

CaseResult RunCase(zelvsc::test::ManagerWindow& window, int rows, int count, int stride, int runs) {
    CZelVirtualSmartCardDoc* doc = window.Doc();
    CCmdListView* view = window.List();
    CMainFrame* frame = window.Frame();
    view->ClearList();
    doc->ClearAll();
    for (int i = 0; i < rows; ++i) {
        auto record = std::make_unique<CommandRecord>();
        record->cmdId = static_cast<std::uint32_t>(i + 1);
        record->dataType = static_cast<std::uint32_t>(i % 2);
        record->description = u"Command " + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) + u" & caf\u00e9";
        record->data = i % 2 ? std::vector<std::uint8_t>{0x00, 0xA4, 0x04, 0x00, 0x07, 0xA0, 0x00, 0x00}
                             : std::vector<std::uint8_t>{0x80, 0xCA, 0x9F, 0x7F};
        view->AddCommand(doc->AppendCommand(std::move(record)));
    }
    window.Pump();
    // Rows are in item-number order, which is the records' order here.
    std::vector<const CommandRecord*> selected;
    for (int i = 0; i < rows; ++i)
        if (i % stride < count) selected.push_back(doc->GetCommands()[static_cast<std::size_t>(i)].get());
    CaseResult result;
    auto start = std::chrono::steady_clock::now();
    const std::string expected = ExpectedText(selected);
    result.textAlone = Seconds(start);
    result.size = expected.size();
    result.selected = selected.size();

    // Copies of the selected records for the floor: Cut and Undo make new
    // records in the document.
    std::vector<CommandRecord> copies;
    for (const CommandRecord* record : selected) copies.push_back(*record);
    std::vector<const CommandRecord*> floorRecords;
    for (const CommandRecord& record : copies) floorRecords.push_back(&record);

    for (int run = 0; run < runs; ++run) {
        SelectBlocks(view, rows, count, stride);
        start = std::chrono::steady_clock::now();
        frame->OnCommand(ID_EDIT_COPY);
        result.copy.push_back(Seconds(start));
        const std::optional<std::string> copied = ClipboardBytes();
        result.bytesOk = result.bytesOk && copied && *copied == expected;
        if (copied) result.hash = Fnv1a(*copied);

        QApplication::clipboard()->clear();
        start = std::chrono::steady_clock::now();
        PlaceOnClipboard(ExpectedText(floorRecords));
        result.copyFloor.push_back(Seconds(start));

        QApplication::clipboard()->clear();
        start = std::chrono::steady_clock::now();
        frame->OnCommand(ID_EDIT_CUT);
        result.cut.push_back(Seconds(start));
        const std::optional<std::string> cut = ClipboardBytes();
        result.bytesOk = result.bytesOk && cut && *cut == expected;
        result.cutOk = result.cutOk && view->GetListCtrl().GetItemCount() == rows - static_cast<int>(selected.size()) &&
                       doc->GetCommands().size() == static_cast<std::size_t>(rows) - selected.size();

        start = std::chrono::steady_clock::now();
        frame->OnCommand(ID_EDIT_UNDO);
        window.Pump();
        result.undo.push_back(Seconds(start));
        result.undoOk = result.undoOk && view->GetListCtrl().GetItemCount() == rows &&
                        doc->GetCommands().size() == static_cast<std::size_t>(rows);
    }
    // The same rows removed by the list control alone, run by run from the
    // bottom up, with no selection (Cut drops it first); the list is made
    // anew for the next case.
    std::vector<std::pair<int, int>> spans;
    for (int top = 0; top < rows; top += stride) spans.emplace_back(top, std::min(rows, top + count) - 1);
    CListCtrl& list = view->GetListCtrl();
    list.SetItemState(-1, 0, LVIS_SELECTED);
    window.Pump();
    start = std::chrono::steady_clock::now();
    for (auto span = spans.rbegin(); span != spans.rend(); ++span) list.DeleteItems(span->first, span->second);
    result.removeAlone = Seconds(start);
    result.cutOk = result.cutOk && list.GetItemCount() == rows - static_cast<int>(selected.size());
    // And the same records taken out of a list like the document's, alone
    // (each marked by its place; the others keep their order).
    std::vector<std::unique_ptr<CommandRecord>> pile;
    pile.reserve(static_cast<std::size_t>(rows));
    for (const auto& record : doc->GetCommands()) pile.push_back(std::make_unique<CommandRecord>(*record));
    start = std::chrono::steady_clock::now();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < pile.size(); ++i) {
        if (static_cast<int>(i) % stride < count) pile[i].reset();
        else pile[kept++] = std::move(pile[i]);
    }
    pile.resize(kept);
    result.removeAlone += Seconds(start);
    result.cutOk = result.cutOk && kept == static_cast<std::size_t>(rows) - selected.size();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const int records = argc > 1 ? std::max(100, std::atoi(argv[1])) : 100000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::optional<std::string> made = zelvsc::test::TryMakeTempDir("zelvsc-bench-clipboard.");
    if (!made) {
        std::perror("bench_clipboard: mkdtemp");
        return 2;
    }
    const std::string folder = *made;
    zelvsc::test::UsePrivateStateRoot(folder);
    int status = 0;
    {
        QApplication qtApp(argc, argv);
        BenchFonts();
        zelvsc::test::Substitutes substitutes({});
        zelvsc::test::ManagerWindow window;
        if (!window.Started() || !window.Doc() || !window.List()) {
            std::fputs("bench_clipboard: the manager did not start\n", stderr);
            status = 2;
        } else {
            window.Pump(100);
            struct Case {
                const char* name;
                int rows, count, stride;
            };
            const Case cases[] = {
                {"all", records, records, records},
                {"blocks", 2 * records, records / 10, records / 5},
                {"pieces", 2 * records, 100, 200},
            };
            bool ok = true;
            for (const Case& c : cases) {
                const CaseResult r = RunCase(window, c.rows, c.count, c.stride, runs);
                const double copy = Median(r.copy), cut = Median(r.cut);
                const double copyFloor = Median(r.copyFloor), cutFloor = copy + r.removeAlone;
                const bool copyOk = copy <= kCopyLimit * copyFloor, cutOk = cut <= kCutLimit * cutFloor;
                std::printf("%-6s %d of %d rows selected, %.1f MB of text, FNV-1a %016llx\n", c.name,
                            static_cast<int>(r.selected), c.rows, r.size / 1e6,
                            static_cast<unsigned long long>(r.hash));
                std::printf("  Copy  (median of %d) %.3f s   floor: the list text and the clipboard alone %.3f s\n",
                            runs, copy, copyFloor);
                std::printf("        ratio %.2f   target <= %.2f   %s\n", copy / copyFloor, kCopyLimit,
                            copyOk ? "ok" : "MISSED");
                std::printf(
                    "  Cut   (median of %d) %.3f s   floor: Copy plus the rows and records removed alone (%.3f s) %.3f "
                    "s\n",
                    runs, cut, r.removeAlone, cutFloor);
                std::printf("        ratio %.2f   target <= %.2f   %s\n", cut / cutFloor, kCutLimit,
                            cutOk ? "ok" : "MISSED");
                std::printf("  for comparison: the list text alone %.3f s, Undo %.3f s\n", r.textAlone, Median(r.undo));
                std::printf("  clipboard bytes as expected: %s; rows cut: %s; rows back after Undo: %s\n",
                            r.bytesOk ? "yes" : "NO", r.cutOk ? "yes" : "NO", r.undoOk ? "yes" : "NO");
                ok = ok && r.bytesOk && r.cutOk && r.undoOk && copyOk && cutOk;
            }
            std::printf("%s\n", ok ? "PASS" : "FAIL");
            status = ok ? 0 : 1;
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}
