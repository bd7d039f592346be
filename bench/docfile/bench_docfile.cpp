// File > Open of a large command list into the started manager's window
// (offscreen), every row shown, and File > Save of the same list.
//   bench_docfile [RECORDS] [RUNS]          defaults: 100000 3
// Targets, each against a floor the same run measures: Open end to end
// (dialog answered, file read, records made, rows added, first layout and
// paint) at most 1.5 times `xmllint --noout` of the file plus the list view
// taking the same rows alone; Save at most kSaveLimit times the same bytes
// made from the records alone (converted as the document converts them,
// put together by plain appends) and written with write and fsync. Memory:
// the manager with the list open at most 250 MB resident for 1,000,000
// records (scaled to the count), and File > New gives it back.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTimer>

#include <framework/filedialog.h>

#include "zelvsc_test/TempDir.h"
#include "app/ZelVirtualSmartCardApp.h"
#include "bench_common.h"
#include "document/ZelVirtualSmartCardDoc.h"
#include "res/resource.h"
#include "PlainFileForm.h"
#include "tracefile/ListText.h"
#include "util/CUtil.h"
#include "ui/CmdListView.h"
#include "ui/MainFrame.h"

namespace {

// Open and Save against their floors.
constexpr double kOpenLimit = 1.5;
constexpr double kSaveLimit = 4.0;

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs xmllint --noout on path; its time in seconds, or a negative value
// when it could not run or failed.
double TimeXmllint(const std::string& path) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("xmllint", "xmllint", "--noout", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return Seconds(start);
}

// Writes bytes to a new file with write and fsync; the time in seconds.
double TimeWriteAndSync(const std::string& path, const std::string& bytes) {
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    const bool ok = done == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    return ok ? Seconds(start) : -1;
}

// The list a user would open: APDUs of 4 to 8 bytes, short descriptions with
// an ampersand and an accented letter, item numbers in file order.
struct BenchList {
    std::vector<std::unique_ptr<Zelnora1__DataInfoType>> infos;
    Zelnora1__DataInfoList list;
};

std::unique_ptr<BenchList> MakeList(int count) {
    auto made = std::make_unique<BenchList>();
    for (int i = 0; i < count; ++i) {
        auto info = std::make_unique<Zelnora1__DataInfoType>();
        info->CmdId = static_cast<unsigned>(i);
        info->DataType = 0;
        info->Data = i % 2 ? "00 A4 04 00 07 A0 00 00" : "80 CA 9F 7F";
        info->Description = "Command " + std::to_string(i) + " & caf\xE9";
        made->list.DataInfo.push_back(info.get());
        made->infos.push_back(std::move(info));
    }
    return made;
}

// The file form of list in one write, as the trace-file layer makes it.
bool WriteListFile(const std::string& path, const Zelnora1__DataInfoList& list) {
    const std::optional<std::string> file = zelvsc::WriteListFileForm(list);
    if (!file) return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(file->data(), static_cast<std::streamsize>(file->size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::optional<std::string> made = zelvsc::test::TryMakeTempDir("zelvsc-bench-docfile.");
    if (!made) {
        std::perror("bench_docfile: mkdtemp");
        return 2;
    }
    const std::string folder = *made;
    zelvsc::test::UsePrivateStateRoot(folder);
    const std::string input = folder + "/list.xml";
    const std::string output = folder + "/saved.xml";
    int status = 0;
    {
        QApplication qtApp(argc, argv);
        BenchFonts();
        // The list made for the file is freed before the manager starts, so
        // that the process's memory is the manager's own.
        if (!WriteListFile(input, MakeList(count)->list)) {
            std::fputs("bench_docfile: the list file could not be written\n", stderr);
            status = 2;
        }
        ::malloc_trim(0);
        CZelVirtualSmartCardApp app;
        app.m_argv = {CString(u"ZelVirtualSmartCard")};
        if (status == 0 && !app.InitInstance()) {
            std::fputs("bench_docfile: the manager did not start\n", stderr);
            status = 2;
        }
        if (status == 0) {
            auto* frame = dynamic_cast<CMainFrame*>(app.m_pMainWnd);
            auto* doc = dynamic_cast<CZelVirtualSmartCardDoc*>(frame->GetActiveDocument());
            auto* list = dynamic_cast<CCmdListView*>(frame->m_wndTopSplitter.GetPane(0, 1));
            Pump(100);
            std::string answer;
            CFileDialog::SetHook([&answer](const CFileDialog&) -> std::optional<CString> {
                return CString(std::u16string(answer.begin(), answer.end()));
            });

            std::vector<double> openSeconds, saveSeconds, readSeconds, writeSeconds, openRatios, saveRatios,
                xmllintSeconds, rowsSeconds, syncSeconds, plainSeconds, openBlocks, saveBlocks;
            bool plainSame = true;  // the floor's bytes are the saved file's
            const long emptyKb = ResidentKb();
            long openKb = 0, newKb = 0;
            bool complete = true;
            for (int run = 0; run < runs; ++run) {
                answer = input;
                auto start = std::chrono::steady_clock::now();
                {
                    LatenessProbe probe;
                    Pump(20);
                    start = std::chrono::steady_clock::now();
                    frame->OnCommand(ID_FILE_OPEN);
                    Pump();
                    openSeconds.push_back(Seconds(start));
                    openBlocks.push_back(probe.MaxAfterPump());
                }
                complete = complete && doc->GetCommands().size() == static_cast<std::size_t>(count) &&
                           list->GetListCtrl().GetItemCount() == count;
                openKb = std::max(openKb, ResidentKb());

                // Open's floor: xmllint checking the same file, and the list
                // view taking the same rows alone (emptied, then every record
                // added, laid out and painted).
                xmllintSeconds.push_back(TimeXmllint(input));
                start = std::chrono::steady_clock::now();
                list->ClearList();
                for (std::size_t i = 0; i < doc->GetCommands().size(); ++i) list->AddCommand(doc->GetCommand(i));
                Pump();
                rowsSeconds.push_back(Seconds(start));
                openRatios.push_back(openSeconds.back() / (xmllintSeconds.back() + rowsSeconds.back()));

                std::filesystem::remove(output);
                answer = output;
                {
                    LatenessProbe probe;
                    Pump(20);
                    start = std::chrono::steady_clock::now();
                    frame->OnCommand(ID_FILE_SAVE);
                    saveSeconds.push_back(Seconds(start));
                    saveBlocks.push_back(probe.MaxAfterPump());
                }
                // Save's floor: the same bytes made from the records alone
                // (each converted as the document converts it, the text put
                // together by plain appends), then written with write and
                // fsync.
                {
                    start = std::chrono::steady_clock::now();
                    CUtil util;
                    std::vector<std::unique_ptr<Zelnora1__DataInfoType>> infos;
                    Zelnora1__DataInfoList converted;
                    infos.reserve(doc->GetCommands().size());
                    for (const auto& record : doc->GetCommands()) {
                        infos.emplace_back(util.ToDataInfo(record.get()));
                        converted.DataInfo.push_back(infos.back().get());
                    }
                    const std::string plain = zelvsc::bench::PlainFileForm(converted);
                    const double made = Seconds(start);
                    const double synced = TimeWriteAndSync(folder + "/synced.xml", plain);
                    plainSame = plainSame && plain == ReadBytes(output);
                    syncSeconds.push_back(synced < 0 ? -1 : made + synced);
                    plainSeconds.push_back(made);
                }
                saveRatios.push_back(saveSeconds.back() / syncSeconds.back());

                // The trace-file layer's share: the same file read, and the
                // same list written to a file, without the document and view.
                start = std::chrono::steady_clock::now();
                zelvsc::ReadListFile(input, [](const Zelnora1__DataInfoList&) {});
                readSeconds.push_back(Seconds(start));
                {
                    const std::unique_ptr<BenchList> made = MakeList(count);
                    start = std::chrono::steady_clock::now();
                    (void)WriteListFile(folder + "/text-only.xml", made->list);
                    writeSeconds.push_back(Seconds(start));
                }
                ::malloc_trim(0);
            }
            // File > New drops the list; what it held goes back.
            double newBlock = 0;
            {
                LatenessProbe probe;
                Pump(20);
                frame->OnCommand(ID_FILE_NEW);
                newBlock = probe.MaxAfterPump();
            }
            Pump(50);
            newKb = ResidentKb();
            complete = complete && doc->GetCommands().empty();
            // The saved file of an opened list is the file that was opened.
            const bool same = ReadBytes(output) == ReadBytes(input);
            CFileDialog::SetHook(nullptr);
            frame->DestroyWindow();
            Pump();
            app.ExitInstance();

            const double open = Median(openSeconds), save = Median(saveSeconds);
            std::printf("file                         %d records, %.1f MB\n", count,
                        std::filesystem::file_size(input) / 1e6);
            std::printf("rows shown                   %s\n", complete ? "all" : "NOT ALL");
            std::printf("saved file equals the opened %s\n", same ? "yes" : "NO");
            const double openRatio = Median(openRatios), saveRatio = Median(saveRatios);
            const bool floorsOk = *std::min_element(xmllintSeconds.begin(), xmllintSeconds.end()) > 0 &&
                                  *std::min_element(syncSeconds.begin(), syncSeconds.end()) > 0;
            std::printf(
                "Open (median of %d)           %.3f s  xmllint %.3f s + the rows alone %.3f s; ratio %.2f"
                "  target <= %.1f\n",
                runs, open, Median(xmllintSeconds), Median(rowsSeconds), openRatio, kOpenLimit);
            std::printf(
                "Save (median of %d)           %.3f s  the same bytes made by plain appends (%.3f s), write and fsync"
                " %.3f s; ratio %.2f  target <= %.1f\n",
                runs, save, Median(plainSeconds), Median(syncSeconds), saveRatio, kSaveLimit);
            std::printf("  for comparison: ReadListFile alone %.3f s, WriteListFileForm and one write %.3f s\n",
                        Median(readSeconds), Median(writeSeconds));
            const double openMb = openKb / 1024.0, emptyMb = emptyKb / 1024.0, newMb = newKb / 1024.0;
            // 250 MB in all with 1,000,000 records; for other counts the part
            // above the empty window scales with the count.
            const double memoryTarget = emptyMb + (250.0 - emptyMb) * count / 1000000;
            std::printf(
                "longest block of the window: Open %.1f ms, Save %.1f ms, File > New %.1f ms (target <= 50 ms each)\n",
                Median(openBlocks), Median(saveBlocks), newBlock);
            std::printf(
                "memory: empty window %.1f MB, list open %.1f MB (%.0f bytes a record; target <= %.1f MB),"
                " after File > New %.1f MB (target <= 10 MB above the empty window)\n",
                emptyMb, openMb, (openMb - emptyMb) * 1048576 / count, memoryTarget, newMb);
            const bool memoryOk = openMb <= memoryTarget && newMb - emptyMb <= 10;
            if (!plainSame) {
                std::fputs("bench_docfile: the plain appends do not make the saved file\n", stderr);
                status = 2;
            } else if (!floorsOk) {
                std::fputs("bench_docfile: xmllint or the plain write could not be run\n", stderr);
                status = 2;
            } else {
                const bool ok = complete && same && openRatio <= kOpenLimit && saveRatio <= kSaveLimit && memoryOk &&
                                Median(openBlocks) <= 50 && Median(saveBlocks) <= 50 && newBlock <= 50;
                std::printf("%s\n", ok ? "PASS" : "FAIL");
                status = ok ? 0 : 1;
            }
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}
