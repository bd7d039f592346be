// zelvsc-replay: the manager's monitoring run without its window, for test
// automation. It reads a command list as File > Open does, inserts a card,
// hands the records to one reader and monitors them with the manager's own
// monitoring (monitor/CMonitorRun), shows each record as the host consumes
// it, and ends with a report. See kUsage and packaging/man/zelvsc-replay.1.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ReplayOptions.h"
#include "ReplayReport.h"
#include "driver/CDriverCom.h"
#include "monitor/CMonitorRun.h"
#include "platform/registry.h"
#include "platform/utf.h"
#include "readers/CSCReader.h"
#include "tracefile/ListText.h"
#include "util/CUtil.h"
#include "vdriver/control_records.h"
#include "vdriver/control_wire.h"

namespace {

using Clock = std::chrono::steady_clock;

// The ATR inserted when neither --atr nor the manager's Load card dialog
// gave one: a short ATR that pcsc-lite and OpenSC accept.
const char kDefaultAtr[] = "3B 02 14 50";
// Where the manager's Load card dialog keeps the ATR last typed.
const char16_t kSettingsKey[] = u"SOFTWARE\\Zelnora\\ZelVirtualSmartCard";
const char16_t kAtrValue[] = u"Atr";

volatile std::sig_atomic_t g_signal = 0;

void OnSignal(int number) { g_signal = number; }

int Fail(const std::string& message) {
    std::fprintf(stderr, "zelvsc-replay: %s\n", message.c_str());
    std::fflush(stderr);
    return 2;
}

// The ATR text the Load card dialog stored, read as the dialog reads it.
std::optional<std::u16string> StoredAtr() {
    zelvsc::RegKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, key.Put()) != ERROR_SUCCESS) return std::nullopt;
    char16_t buffer[260] = {};
    DWORD size = sizeof buffer;
    if (RegQueryValueExW(key.Get(), kAtrValue, nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    std::u16string_view view(buffer, size / 2);
    return std::u16string(view.substr(0, view.find(u'\0')));
}

bool IsHexText(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789abcdefABCDEF ") == std::string::npos &&
           text.find_first_not_of(' ') != std::string::npos;
}

std::string UtcText(std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const long ms =
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, ms);
    return buffer;
}

// The run's consumptions, from the worker to the main thread: the worker
// only appends and never waits for the main thread, nor wakes it: the main
// thread collects them every 20 ms, so a fast host costs no wake-up a
// report.
class CConsumptions : public CMonitorObserver {
public:
    struct Event {
        std::uint32_t cmdId;
        std::vector<BYTE> command;
        Clock::time_point when;
        std::chrono::system_clock::time_point time;
    };
    void OnRecordConsumed(CommandRecord* pRecord, std::vector<BYTE> command) override {
        Event event{pRecord->cmdId, std::move(command), Clock::now(), std::chrono::system_clock::now()};
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
    }
    // The events so far.
    std::deque<Event> Take() {
        std::lock_guard lock(m_mutex);
        std::deque<Event> events;
        events.swap(m_events);
        return events;
    }

private:
    std::mutex m_mutex;
    std::deque<Event> m_events;
};

// Each record as it is consumed: one line each, or on a terminal one
// progress line rewritten at most every 100 ms.
class CProgress {
public:
    CProgress(std::size_t total) : m_total(total), m_terminal(::isatty(STDERR_FILENO) == 1) {}
    void Flush() { std::fflush(stderr); }
    void Consumed(std::size_t done, const zelvsc::replay::RecordResult& r) {
        if (!m_terminal) {
            std::fprintf(stderr, "consumed %s [%s] %s\n", zelvsc::replay::ItemNumber(r.cmdId).c_str(),
                         CUtil().FormatHex(r.command).c_str(), r.description.c_str());
            return;
        }
        const Clock::time_point now = Clock::now();
        if (done < m_total && now - m_shown < std::chrono::milliseconds(100)) return;
        m_shown = now;
        std::string command = CUtil().FormatHex(r.command);
        if (command.size() > 47) command = command.substr(0, 44) + "...";
        std::fprintf(stderr, "\r\033[K[%zu/%zu] %s <- %s", done, m_total, zelvsc::replay::ItemNumber(r.cmdId).c_str(),
                     command.c_str());
        m_open = true;
    }
    void End() {
        if (m_open) std::fputc('\n', stderr);
        m_open = false;
    }

private:
    std::size_t m_total;
    bool m_terminal;
    bool m_open = false;
    Clock::time_point m_shown{};
};

bool WriteReport(const std::string& path, const std::string& text) {
    if (path.empty() || path == "-") {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return std::fflush(stdout) == 0;
    }
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    // Off a terminal, standard error is buffered and flushed after each
    // message and each batch of record lines, rather than one write a line.
    static char errorBuffer[1 << 16];
    if (::isatty(STDERR_FILENO) != 1) std::setvbuf(stderr, errorBuffer, _IOFBF, sizeof errorBuffer);
    std::string error;
    const std::optional<zelvsc::replay::Options> parsed =
        zelvsc::replay::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), &error);
    if (!parsed) {
        std::fprintf(stderr, "zelvsc-replay: %s\n%s", error.c_str(), zelvsc::replay::kUsage);
        return 2;
    }
    const zelvsc::replay::Options& options = *parsed;
    if (options.help) {
        std::fputs(zelvsc::replay::kUsage, stdout);
        return 0;
    }

    // The command list, read as File > Open reads it.
    struct stat st {};
    if (::stat(options.trace.c_str(), &st) != 0) return Fail(options.trace + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return Fail(options.trace + ": not a regular file");
    CommandList commands;
    CUtil util;
    const bool read = zelvsc::ReadListFile(options.trace, [&](const Zelnora1__DataInfoList& list) {
        commands.reserve(list.DataInfo.size());
        for (const Zelnora1__DataInfoType* info : list.DataInfo) commands.emplace_back(util.FromDataInfo(info));
    });
    if (!read) return Fail(options.trace + ": the file cannot be read");
    if (commands.empty()) return Fail(options.trace + ": no command record in the file (it is no command list)");

    // The ATR, checked before anything is asked of the driver.
    std::string atrText;
    if (options.atr) {
        if (!IsHexText(*options.atr))
            return Fail("--atr wants hex bytes, for example \"3B 02 14 50\", not \"" + *options.atr + "\"");
        atrText = *options.atr;
    } else if (std::optional<std::u16string> stored = StoredAtr(); stored && !stored->empty()) {
        atrText = util.ToNarrow(*stored);
    } else {
        atrText = kDefaultAtr;
    }
    std::vector<BYTE> atr = util.ParseHex(atrText);
    if (atr.empty() || atr.size() > kDriverMaxAtr) return Fail("the ATR \"" + atrText + "\" is not 1 to 33 bytes");

    std::u16string version;
    if (CDriverCom().QueryVersion(&version) != DriverOk)
        return Fail(std::string("the driver does not answer on \\\\.\\") + kDriverDeviceName +
                    " (is zelvscd running?)");
    CSCReader readers;
    const ReaderInfo* reader = readers.GetReader(options.reader);
    if (!reader && readers.GetCount() == 0)
        return Fail("no virtual reader is listed (the reader list needs pcscd and an installed virtual reader)");
    if (!reader)
        return Fail("there is no virtual reader " + std::to_string(options.reader) + " (the driver lists " +
                    std::to_string(readers.GetCount()) + ")");
    zelvsc::replay::RunResult run;
    run.trace = options.trace;
    run.reader = zelvsc::Utf16ToUtf8Lenient(reader->name);
    run.atr = util.FormatHex(atr);

    auto ejectCard = [&] {
        if (!options.keepCard && readers.EjectCard(options.reader) != EjectOk)
            std::fprintf(stderr, "zelvsc-replay: the card could not be ejected from %s\n", run.reader.c_str());
    };

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    // The results in list order, and for each id the records still to be
    // consumed: the driver consumes a reader's records in the order it got
    // them, so a report goes to the first record of its id not yet consumed.
    std::unordered_map<std::uint32_t, std::deque<std::size_t>> waiting;
    run.records.reserve(commands.size());
    std::size_t handedOver = 0;
    for (const std::unique_ptr<CommandRecord>& record : commands) {
        zelvsc::replay::RecordResult r;
        r.cmdId = record->cmdId;
        r.description = zelvsc::Utf16ToUtf8Lenient(record->description);
        r.state = record->data.empty() ? zelvsc::replay::RecordState::NotHandedOver
                                       : zelvsc::replay::RecordState::NotConsumed;
        if (!record->data.empty()) {
            waiting[r.cmdId].push_back(run.records.size());
            ++handedOver;
        }
        run.records.push_back(std::move(r));
    }

    CConsumptions consumptions;
    CMonitorRun monitor([] { return std::make_unique<CDriverCom>(); });
    // This reader only: other runs may monitor the other readers meanwhile.
    monitor.SetReaderSet({reader->index});
    const CMonitorRun::StartOutcome started =
        monitor.Start(commands, static_cast<std::int32_t>(options.reader), reader->index, &consumptions);
    if (!started.started && started.readerHeld) {
        const std::string holder =
            started.holder.pid == 0 ? std::string("another program")
                                    : (started.holder.name.empty() ? std::string("a program") : started.holder.name) +
                                          " (pid " + std::to_string(started.holder.pid) + ")";
        return Fail("monitoring could not start on " + run.reader + ": " + holder + " monitors it");
    }
    if (!started.started) {
        return Fail("monitoring could not start on " + run.reader + " (" + std::to_string(started.inserted) + " of " +
                    std::to_string(handedOver) + " records handed over)");
    }
    // The card goes in only now, with the records queued and monitoring
    // on: a host that waits for the card cannot send a command before its
    // record is there.
    LoadCardRequest request;
    request.readerIndex = reader->index;
    request.atr = atr;
    const std::vector<BYTE> requestBytes = request.Build();
    if (CDriverCom().LoadCard(requestBytes.data(), static_cast<DWORD>(requestBytes.size())) != DriverOk) {
        (void)monitor.Stop();
        return Fail("the card could not be inserted into " + run.reader);
    }
    const Clock::time_point begin = Clock::now();
    std::fprintf(stderr, "zelvsc-replay: monitoring %s: %zu records handed over\n", run.reader.c_str(), handedOver);
    std::fflush(stderr);

    CProgress progress(handedOver);
    std::size_t consumed = 0;
    run.ending = "all consumed";
    while (consumed < handedOver) {
        if (g_signal) {
            run.ending = "signal";
            break;
        }
        if (options.timeoutS > 0 && Clock::now() - begin >= std::chrono::duration<double>(options.timeoutS)) {
            run.ending = "timeout";
            break;
        }
        const bool workerGone = monitor.WorkerDone().IsSet();
        std::deque<CConsumptions::Event> events = consumptions.Take();
        for (CConsumptions::Event& event : events) {
            auto found = waiting.find(event.cmdId);
            if (found == waiting.end() || found->second.empty())
                continue;  // an id whose records were all consumed already
            zelvsc::replay::RecordResult& r = run.records[found->second.front()];
            found->second.pop_front();
            r.state = zelvsc::replay::RecordState::Consumed;
            r.command = std::move(event.command);
            r.time = UtcText(event.time);
            r.seconds = std::chrono::duration<double>(event.when - begin).count();
            progress.Consumed(++consumed, r);
        }
        progress.Flush();
        if (consumed >= handedOver) break;
        if (workerGone && events.empty()) {
            run.ending = "monitoring ended";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    progress.End();

    const CMonitorRun::StopOutcome stopped = monitor.Stop();
    if (!stopped.stopDelivered) std::fprintf(stderr, "zelvsc-replay: the driver did not take the end of monitoring\n");
    ejectCard();

    std::fputs(zelvsc::replay::FormatSummary(run).c_str(), stderr);
    if (!WriteReport(options.out, zelvsc::replay::FormatReport(run, options.report)))
        return Fail(options.out + ": the report cannot be written");
    if (run.ending == "monitoring ended") return Fail("the driver ended monitoring before every record was consumed");
    return consumed == handedOver ? 0 : 1;
}
