// zelvsc-replay: the manager's monitoring run without its window, for test
// automation. It reads a command list as File > Open does, inserts a card,
// hands the records to one reader and monitors them with the manager's own
// monitoring (monitor/CMonitorRun), shows each record as the host consumes
// it, and ends with a report. See kUsage and packaging/man/zelvsc-replay.1.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "CommandMatch.h"
#include "ReplayOptions.h"
#include "ReplayOutput.h"
#include "ReplayReport.h"
#include "VpcdServe.h"
#include "platform/files.h"
#include "driver/CDriverCom.h"
#include "driver/DriverAccess.h"
#include "monitor/CMonitorRun.h"
#include "platform/registry.h"
#include "platform/utf.h"
#include "readers/CSCReader.h"
#include "tracefile/ListText.h"
#include "tracefile/TraceAtr.h"
#include "util/CUtil.h"
#include "vdriver/control_records.h"
#include "vdriver/control_wire.h"

namespace {

using Clock = std::chrono::steady_clock;
using zelvsc::replay::CProgress;
using zelvsc::replay::Fail;
using zelvsc::replay::ToStdout;
using zelvsc::replay::UtcText;

// The ATR inserted when neither --atr nor the manager's Load card dialog
// gave one: a short ATR that pcsc-lite and OpenSC accept.
const char kDefaultAtr[] = "3B 02 14 50";
// Where the manager's Load card dialog keeps the ATR last typed.
const char16_t kSettingsKey[] = u"SOFTWARE\\Zelnora\\ZelVirtualSmartCard";
const char16_t kAtrValue[] = u"Atr";

volatile std::sig_atomic_t g_signal = 0;

void OnSignal(int number) { g_signal = number; }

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

// The ATR zelvsc-record stored in the trace, if it did.
std::optional<std::vector<BYTE>> TraceAtr(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return std::nullopt;
    std::string head(zelvsc::kTraceAtrReach, '\0');
    head.resize(std::fread(head.data(), 1, head.size(), file));
    std::fclose(file);
    return zelvsc::ReadTraceAtr(head);
}

bool IsHexText(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789abcdefABCDEF ") == std::string::npos &&
           text.find_first_not_of(' ') != std::string::npos;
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
        bool unmatched = false;  // a command no record matched (--match)
    };
    void OnRecordConsumed(CommandRecord* pRecord, std::vector<BYTE> command) override {
        Event event{pRecord->cmdId, std::move(command), Clock::now(), std::chrono::system_clock::now()};
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
    }
    void OnUnmatchedCommand(std::vector<BYTE> command) override {
        Event event{0, std::move(command), Clock::now(), std::chrono::system_clock::now(), true};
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

// How long the ending (Stop, then the eject) may take: Stop's own bound
// (CMonitorRun: a stalled driver's open gives up after 5 s, the worker gets
// 3 s) and one second more, less room for the report and the exit. The eject
// gets what Stop left of it, and at least kEjectLeast.
constexpr std::chrono::milliseconds kEndingLimit{8800};
constexpr std::chrono::milliseconds kEjectLeast{1000};

// The eject through PC/SC, which has no time limit of its own: while the
// daemon stalls, pcscd's call into the reader plugin waits for it. It runs
// on a thread of its own; a wait that ends before the eject does leaves
// that thread inside pcsc-lite with the reader list, so the process must
// then end without destroying either (EndNow).
enum class EjectEnd { Ejected, Failed, TimedOut };

EjectEnd EjectWithin(CSCReader& readers, unsigned reader, std::chrono::milliseconds limit) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<EjectEnd> end;
    };
    auto shared = std::make_shared<Shared>();
    try {
        std::thread([shared, &readers, reader] {
            const EjectEnd end = readers.EjectCard(reader) == EjectOk ? EjectEnd::Ejected : EjectEnd::Failed;
            std::lock_guard lock(shared->mutex);
            shared->end = end;
            shared->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return readers.EjectCard(reader) == EjectOk ? EjectEnd::Ejected : EjectEnd::Failed;
    }
    std::unique_lock lock(shared->mutex);
    if (!shared->done.wait_for(lock, limit, [&] { return shared->end.has_value(); })) return EjectEnd::TimedOut;
    return *shared->end;
}

// Ends the process with status without running destructors: for an eject
// still blocked in pcsc-lite, whose reader list must not be released under it.
[[noreturn]] void EndNow(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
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
    std::optional<zelvsc::TextPosition> fault;
    const bool read = zelvsc::ReadListFile(
        options.trace,
        [&](const Zelnora1__DataInfoList& list) {
            commands.reserve(list.DataInfo.size());
            for (const Zelnora1__DataInfoType* info : list.DataInfo) commands.emplace_back(util.FromDataInfo(info));
        },
        &fault);
    if (!read) return Fail(options.trace + ": the file cannot be read");
    const std::string faultText =
        fault ? "not well-formed at line " + std::to_string(fault->line) + ", column " + std::to_string(fault->column)
              : std::string();
    if (commands.empty() && fault) return Fail(options.trace + ": " + faultText);
    if (commands.empty()) return Fail(options.trace + ": no command record in the file (it is no command list)");
    // File > Open keeps the records before the fault; so does the run, and
    // says so.
    if (fault) {
        const std::string played = commands.size() == 1
                                       ? std::string("the record before it is played")
                                       : "the " + std::to_string(commands.size()) + " records before it are played";
        std::fprintf(stderr, "zelvsc-replay: %s: %s; %s\n", options.trace.c_str(), faultText.c_str(), played.c_str());
        std::fflush(stderr);
    }

    // A reset zelvsc-record recorded is not handed over: the driver answers
    // a reset with the card's ATR, in a strict run and a matching one alike.
    std::vector<bool> resets(commands.size(), false);
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const CommandRecord& record = *commands[i];
        resets[i] = record.dataType == TypeLoad && !record.data.empty() &&
                    zelvsc::Utf16ToUtf8Lenient(record.description) == zelvsc::kResetDescription;
        if (resets[i]) commands[i]->data.clear();
    }

    // With --match, each record handed over must say which command it
    // answers: its Description, as zelvsc-record writes it.
    std::vector<CommandPattern> patterns;
    if (options.match) {
        for (const std::unique_ptr<CommandRecord>& record : commands) {
            if (record->data.empty()) continue;  // not handed over
            const std::string description = zelvsc::Utf16ToUtf8Lenient(record->description);
            std::optional<CommandPattern> pattern = zelvsc::replay::ParseCommandPattern(description);
            if (!pattern)
                return Fail(options.trace + ": record " + zelvsc::replay::ItemNumber(record->cmdId) +
                            " holds no command in its Description (\"" + description +
                            "\"), which --match needs: hex bytes, \"??\" for any byte, a final \"*\" for any rest");
            patterns.push_back(std::move(*pattern));
        }
    }

    // The report is written as it stands, standard output's /dev/stdout
    // too; it is checked before anything goes to the driver, so that no run
    // is played for a report that cannot be kept.
    if (!ToStdout(options.out)) {
        if (const zelvsc::WriteCheck out = zelvsc::CheckWritable(options.out, zelvsc::WriteTarget::Stream); !out)
            return Fail(options.out + ": the report cannot be written (" +
                        (out.folder ? out.subject + ": " : std::string()) + out.reason + ")");
    }

    // The ATR, checked before anything is asked of the driver.
    std::string atrText;
    if (options.atr) {
        if (!IsHexText(*options.atr))
            return Fail("--atr wants hex bytes, for example \"3B 02 14 50\", not \"" + *options.atr + "\"");
        atrText = *options.atr;
    } else if (const std::optional<std::vector<BYTE>> recorded = TraceAtr(options.trace)) {
        // The card's ATR, as zelvsc-record stored it with the records.
        if (recorded->empty() || recorded->size() > kDriverMaxAtr)
            return Fail(options.trace + ": the trace's Atr element holds no ATR of 1 to 33 hex bytes");
        atrText = util.FormatHex(*recorded);
    } else if (std::optional<std::u16string> stored = StoredAtr(); stored && !stored->empty()) {
        atrText = util.ToNarrow(*stored);
    } else {
        atrText = kDefaultAtr;
    }
    std::vector<BYTE> atr = util.ParseHex(atrText);
    if (atr.empty() || atr.size() > kDriverMaxAtr) return Fail("the ATR \"" + atrText + "\" is not 1 to 33 bytes");

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    // vpcd's card: the same records and report, without the driver.
    if (!options.vpcdHost.empty())
        return zelvsc::replay::ServeVpcd(options, commands, resets, std::move(patterns), atr, g_signal);

    std::u16string version;
    if (CDriverCom driver; driver.QueryVersion(&version) != DriverOk)
        return Fail(driver.GetOpenError() == ERROR_ACCESS_DENIED
                        ? zelvsc::driver::AccessDeniedReason()
                        : std::string("the driver does not answer on \\\\.\\") + kDriverDeviceName +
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
    run.match = options.match;

    // The results in list order, and for each id the records still to be
    // consumed: the driver consumes a reader's records in the order it got
    // them, so a report goes to the first record of its id not yet consumed.
    std::unordered_map<std::uint32_t, std::deque<std::size_t>> waiting;
    run.records.reserve(commands.size());
    std::size_t handedOver = 0;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const std::unique_ptr<CommandRecord>& record = commands[i];
        zelvsc::replay::RecordResult r;
        r.cmdId = record->cmdId;
        r.description = zelvsc::Utf16ToUtf8Lenient(record->description);
        r.state = resets[i]              ? zelvsc::replay::RecordState::Reset
                  : record->data.empty() ? zelvsc::replay::RecordState::NotHandedOver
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
    if (options.match) {
        if (CDriverCom().MatchCommands(reader->index, options.unmatched, patterns) != DriverOk) {
            (void)monitor.Stop();
            return Fail("the driver did not take the commands to match on " + run.reader +
                        " (a zelvscd older than --match?)");
        }
    }
    // The card goes in only now, with the records queued and monitoring
    // on: a host that waits for the card cannot send a command before its
    // record is there.
    LoadCardRequest request;
    request.readerIndex = reader->index;
    request.atr = atr;
    const std::vector<BYTE> requestBytes = request.Build();
    // The start of monitoring, as far as the host can tell: a host that
    // waits for the card may send its first command as soon as it is in.
    const Clock::time_point begin = Clock::now();
    if (CDriverCom().LoadCard(requestBytes.data(), static_cast<DWORD>(requestBytes.size())) != DriverOk) {
        (void)monitor.Stop();
        return Fail("the card could not be inserted into " + run.reader);
    }
    std::fprintf(stderr, "zelvsc-replay: monitoring %s: %zu records handed over\n", run.reader.c_str(), handedOver);
    std::fflush(stderr);

    CProgress progress(handedOver);
    std::size_t consumed = 0;
    // Each record's own time runs from the consumption before it, the
    // first's from the start of monitoring.
    Clock::time_point previous = begin;
    auto takeConsumptions = [&] {
        std::deque<CConsumptions::Event> events = consumptions.Take();
        for (CConsumptions::Event& event : events) {
            if (event.unmatched) {
                run.unexpected.push_back({std::move(event.command), UtcText(event.time)});
                progress.Unexpected(run.unexpected.back().command);
                continue;
            }
            auto found = waiting.find(event.cmdId);
            if (found == waiting.end() || found->second.empty())
                continue;  // an id whose records were all consumed already
            zelvsc::replay::RecordResult& r = run.records[found->second.front()];
            found->second.pop_front();
            r.state = zelvsc::replay::RecordState::Consumed;
            r.command = std::move(event.command);
            r.time = UtcText(event.time);
            r.seconds = std::chrono::duration<double>(std::max(event.when, previous) - previous).count();
            previous = std::max(event.when, previous);
            progress.Consumed(++consumed, r);
        }
        progress.Flush();
        return !events.empty();
    };
    int signalNumber = 0;
    run.ending = "all consumed";
    while (consumed < handedOver) {
        if (g_signal) {
            signalNumber = g_signal;
            run.ending = "signal";
            break;
        }
        if (options.timeoutS > 0 && Clock::now() - begin >= std::chrono::duration<double>(options.timeoutS)) {
            run.ending = "timeout";
            break;
        }
        const bool workerGone = monitor.WorkerDone().IsSet();
        const bool took = takeConsumptions();
        if (consumed >= handedOver) break;
        if (workerGone && !took) {
            run.ending = "monitoring ended";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // Stop has the worker read every report the driver still holds, those
    // of the records the reader plugin answered from its ring included: the
    // host got those answers, so they are taken in before anything is told.
    const Clock::time_point endingBegin = Clock::now();
    const CMonitorRun::StopOutcome stopped = monitor.Stop();
    takeConsumptions();
    run.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    progress.End();
    // Without the stop, the reports the driver still holds stay there: the
    // host may have got answers the report cannot show.
    if (!stopped.stopDelivered)
        std::fprintf(stderr,
                     "zelvsc-replay: the driver did not take the end of monitoring; records it answered but had not "
                     "reported yet are missing from the report\n");

    bool ejectPending = false;
    if (!options.keepCard) {
        const auto limit = std::max<std::chrono::milliseconds>(
            kEjectLeast,
            std::chrono::duration_cast<std::chrono::milliseconds>(endingBegin + kEndingLimit - Clock::now()));
        switch (EjectWithin(readers, options.reader, limit)) {
        case EjectEnd::Ejected: break;
        case EjectEnd::Failed:
            std::fprintf(stderr, "zelvsc-replay: the card could not be ejected from %s\n", run.reader.c_str());
            break;
        case EjectEnd::TimedOut:
            std::fprintf(stderr, "zelvsc-replay: the card could not be ejected from %s (no answer within %.1f s)\n",
                         run.reader.c_str(), std::chrono::duration<double>(limit).count());
            ejectPending = true;
            break;
        }
    }

    int status = zelvsc::replay::EndRun(run, options, signalNumber);
    if (status < 2 && run.ending == "monitoring ended" && consumed < handedOver)
        status = Fail("the driver ended monitoring before every record was consumed");
    std::fflush(stderr);
    if (ejectPending) EndNow(status);
    return status;
}
