// zelvsc-record: a host talks to a real card through a virtual reader, and
// every exchange becomes a record of a trace file that replays the session
// later without the card.
//
// The virtual reader is relayed by this program (the driver's relay
// requests): each command APDU the host sends to it goes to the real card and
// the real card's response back to the host. A worker thread does the
// relaying; the main thread waits for SIGINT/SIGTERM or the worker's end.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RealCard.h"
#include "TraceOut.h"
#include "driver/CDriverCom.h"
#include "driver/DriverAccess.h"
#include "platform/cmdline.h"
#include "platform/files.h"
#include "util/CUtil.h"
#include "vdriver/control_records.h"

namespace {

constexpr const char* kUsage =
    "usage: zelvsc-record --through READER [--reader N] --out TRACE.xml [--count N]\n"
    "\n"
    "Relays virtual reader N (default 0) to the card in the PC/SC reader READER\n"
    "(its full name, as pcsc_scan shows it; a card another client holds is\n"
    "waited for up to 5 s): the virtual card gets the real card's ATR, and\n"
    "each command APDU a host sends to the virtual reader goes to the real\n"
    "card, its response back to the host. Each exchange is printed\n"
    "and becomes a record of TRACE.xml (CmdId 1, 2, 3..., DataType 0, Data the\n"
    "card's response, Description the command APDU; the card's ATR in an Atr\n"
    "element), the file the manager's File > Open and zelvsc-replay load to\n"
    "replay the session without the card. A warm reset by the host resets the\n"
    "real card too and becomes a record of DataType 2, Data the ATR after it,\n"
    "Description RESET.\n"
    "\n"
    "  --through READER  the PC/SC name of the reader with the real card\n"
    "  --reader N        the virtual reader to relay (0 to 15; default 0)\n"
    "  --out TRACE.xml   the trace file to write (replaced if it exists)\n"
    "  --count N         end after N exchanges (default: no limit)\n"
    "  --help            this text\n"
    "\n"
    "Ends on SIGINT (Ctrl+C) or SIGTERM, after --count exchanges, or when the\n"
    "real card fails; then the virtual card is removed and the file saved.\n"
    "Exit status: 0 saved; 1 an error (nothing to save, driver, file); 2 bad\n"
    "arguments; 3 the real card or its reader failed (the file holds the\n"
    "exchanges recorded before).\n";

struct Options {
    std::string through;
    std::string out;
    unsigned long reader = 0;
    unsigned long count = 0;  // 0: no limit
};

// 0 parsed, 1 --help shown, 2 a usage error (said on stderr).
int ParseOptions(int argc, char** argv, Options* options) {
    enum : int { kThrough = 0x200, kOut, kReader, kCount };
    static const std::vector<zelvsc::OptionSpec> kOptions = {
        {"through", 0, true, kThrough}, {"out", 0, true, kOut},    {"reader", 0, true, kReader},
        {"count", 0, true, kCount},     {"help", 'h', false, 'h'},
    };
    auto usageError = [] {
        std::fputs(kUsage, stderr);
        return 2;
    };
    bool hasReader = false, hasCount = false;
    zelvsc::OptionScanner scanner(argc, argv, kOptions);
    for (zelvsc::OptionItem item = scanner.Next(); item.kind != zelvsc::OptionItem::End; item = scanner.Next()) {
        using Item = zelvsc::OptionItem;
        if (item.kind == Item::Unknown || item.kind == Item::Operand) {
            std::fprintf(stderr, "zelvsc-record: unexpected argument \"%s\"\n",
                         item.kind == Item::Operand ? item.value : item.spelling.c_str());
            return usageError();
        }
        if (item.kind == Item::MissingValue) {
            std::fprintf(stderr, "zelvsc-record: %s needs a value\n", item.spelling.c_str());
            return usageError();
        }
        if (item.id == 'h') {
            std::fputs(kUsage, stdout);
            return 1;
        }
        // Each option once: a second one is no value of the first.
        const bool repeated = (item.id == kThrough && !options->through.empty()) ||
                              (item.id == kOut && !options->out.empty()) || (item.id == kReader && hasReader) ||
                              (item.id == kCount && hasCount);
        if (repeated) {
            std::fprintf(stderr, "zelvsc-record: unexpected argument \"%s\"\n", item.spelling.c_str());
            return usageError();
        }
        const char* value = item.value;
        bool ok = *value != '\0';
        if (item.id == kThrough) options->through = value;
        else if (item.id == kOut) options->out = value;
        else if (item.id == kReader) {
            const auto reader = zelvsc::ParseDecimal(value, 0, 15);
            ok = reader.has_value();
            options->reader = reader.value_or(0);
            hasReader = true;
        } else if (item.id == kCount) {
            const auto count = zelvsc::ParseDecimal(value, 1, 0xFFFFFFFFul);
            ok = count.has_value();
            options->count = count.value_or(0);
            hasCount = true;
        }
        if (!ok) {
            std::fprintf(stderr, "zelvsc-record: bad value \"%s\" for %s\n", value, item.spelling.c_str());
            return usageError();
        }
    }
    if (options->through.empty() || options->out.empty()) {
        std::fputs("zelvsc-record: --through and --out are required\n", stderr);
        return usageError();
    }
    return 0;
}

std::string Ascii(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

struct Session {
    DWORD reader = 0;
    unsigned long count = 0;
    std::unique_ptr<CDriverCom> relay;
    RealCard card;
    TraceOut trace;
    // Once closed, the worker adds nothing more (a stop that could not wait
    // for a hung real card saves the trace while the worker still runs).
    std::mutex traceMutex;
    bool traceClosed = false;
    std::atomic<bool> stopping{false};
    int status = 0;
    pthread_t mainThread{};
};

// Now on CLOCK_MONOTONIC in nanoseconds, the clock of a relayed command's
// deadline.
std::uint64_t MonotonicNowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

void Print(unsigned number, const std::vector<std::uint8_t>& command, const std::vector<std::uint8_t>& response,
           const char* note) {
    CUtil util;
    std::printf("%u > %s\n", number, util.FormatHex(command).c_str());
    std::printf("%*s < %s%s\n", static_cast<int>(std::to_string(number).size()), "",
                response.empty() ? "(none)" : util.FormatHex(response).c_str(), note);
    std::fflush(stdout);
}

void RelayLoop(Session& s) {
    unsigned exchanges = 0;
    for (;;) {
        if (s.count != 0 && s.trace.Count() >= s.count) {
            s.relay->StopRelay(s.reader);
            break;
        }
        RelayCommandReport command;
        const LONG read = s.relay->ReadRelayCommand(&command);
        if (s.stopping) break;
        if (read == DriverRelayEnded) {
            std::fputs("zelvsc-record: the virtual card was removed; the relay ended\n", stderr);
            break;
        }
        if (read != DriverOk) {
            std::fputs("zelvsc-record: the driver's relay read failed\n", stderr);
            s.status = 1;
            break;
        }
        ++exchanges;
        if (command.reset) {
            // The host reset the card: so is the real card, and the host gets
            // its ATR after the reset.
            std::vector<std::uint8_t> atr;
            if (!s.card.Reset(atr)) {
                s.relay->SendRelayResponse(s.reader, command.seq, {});
                std::printf("%u > RESET\n  (not recorded)\n", exchanges);
                std::fprintf(stderr, "zelvsc-record: %s\n", s.card.Error().c_str());
                s.relay->StopRelay(s.reader);
                s.status = 3;
                break;
            }
            const LONG sent = s.relay->SendRelayResponse(s.reader, command.seq, atr);
            std::lock_guard lock(s.traceMutex);
            if (s.traceClosed) break;
            // The real card was reset whether or not the host still waited.
            s.trace.AddReset(atr);
            std::printf("%u > RESET\n%*s < ATR %s%s\n", exchanges, static_cast<int>(std::to_string(exchanges).size()),
                        "", CUtil().FormatHex(atr).c_str(), sent == DriverOk ? "" : "  (the host had given up)");
            std::fflush(stdout);
            if (s.stopping) break;
            continue;
        }
        std::vector<std::uint8_t> response;
        // A host that has given up (or will have by the time an answer could
        // reach it) must not cost the card anything: a VERIFY would spend a
        // PIN try for nobody. It gets no answer and nothing is recorded.
        if (command.deadlineNs != 0 && MonotonicNowNs() + RelayCommandReport::kAnswerMarginNs >= command.deadlineNs) {
            s.relay->SendRelayResponse(s.reader, command.seq, {});
            Print(exchanges, command.apdu, {}, "  (the host had given up; not passed to the card, not recorded)");
            continue;
        }
        if (!s.card.Transmit(command.apdu, response)) {
            // The host's transmit fails, and so does the session: what was
            // recorded is kept.
            s.relay->SendRelayResponse(s.reader, command.seq, {});
            Print(exchanges, command.apdu, {}, "  (not recorded)");
            std::fprintf(stderr, "zelvsc-record: %s\n", s.card.Error().c_str());
            s.relay->StopRelay(s.reader);
            s.status = 3;
            break;
        }
        // An answer the driver took has reached the host: it is recorded even
        // when a stop came in meanwhile.
        const LONG sent = s.relay->SendRelayResponse(s.reader, command.seq, response);
        if (sent == DriverOk) {
            std::lock_guard lock(s.traceMutex);
            if (s.traceClosed) break;
            s.trace.Add(command.apdu, response);
            Print(exchanges, command.apdu, response, "");
        } else if (!s.stopping) {
            Print(exchanges, command.apdu, response,
                  "  (refused by the driver: the host had given up or could not take it; not recorded)");
        }
        if (s.stopping) break;
    }
    pthread_kill(s.mainThread, SIGUSR1);
}

// Writes the trace; gives the exit status.
int SaveTrace(const TraceOut& trace, const std::string& path, int status) {
    if (trace.Count() == 0) {
        std::fputs("zelvsc-record: no exchange was recorded; no file written\n", stderr);
        return status != 0 ? status : 1;
    }
    std::string error;
    if (!trace.Save(path, &error)) {
        std::fprintf(stderr, "zelvsc-record: cannot save the trace file: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(stderr, "zelvsc-record: %zu exchange(s) saved to %s\n", trace.Count(), path.c_str());
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (int parsed = ParseOptions(argc, argv, &options); parsed != 0) return parsed == 1 ? 0 : 2;

    // Checked before the session, so that it is not lost at the end.
    if (const zelvsc::WriteCheck out = zelvsc::CheckWritable(options.out, zelvsc::WriteTarget::Replace); !out) {
        std::fprintf(stderr, "zelvsc-record: cannot write the trace file: %s: %s\n", out.subject.c_str(),
                     out.reason.c_str());
        return 1;
    }
    Session s;
    s.reader = static_cast<DWORD>(options.reader);
    s.count = options.count;
    s.relay = std::make_unique<CDriverCom>();
    const std::string virtualName = Ascii(s.relay->QueryReaderName(s.reader));
    if (virtualName.empty()) {
        if (s.relay->GetOpenError() == ERROR_ACCESS_DENIED)
            std::fprintf(stderr, "zelvsc-record: %s\n", zelvsc::driver::AccessDeniedReason().c_str());
        else
            std::fprintf(stderr, "zelvsc-record: the driver does not answer or has no virtual reader %lu\n",
                         options.reader);
        return 1;
    }
    // Relaying a reader to itself would wait for its own answers.
    if (options.through == virtualName || options.through.rfind(virtualName + " ", 0) == 0) {
        std::fprintf(stderr, "zelvsc-record: \"%s\" is the virtual reader being relayed\n", options.through.c_str());
        return 2;
    }
    const auto waiting = [&] {
        std::fprintf(stderr, "zelvsc-record: the card in \"%s\" is in use; waiting up to %d s for it\n",
                     options.through.c_str(), RealCard::kFreeWaitSeconds);
    };
    if (!s.card.Connect(options.through, waiting)) {
        std::fprintf(stderr, "zelvsc-record: %s\n", s.card.Error().c_str());
        return 1;
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    s.trace.SetAtr(s.card.Atr());
    if (s.relay->StartRelay(s.reader, s.card.Atr()) != DriverOk) {
        std::fprintf(stderr, "zelvsc-record: the driver refused to relay reader %lu (is it relayed already?)\n",
                     options.reader);
        return 1;
    }
    std::fprintf(stderr, "zelvsc-record: relaying \"%s\" to \"%s\", ATR %s; Ctrl+C ends\n", virtualName.c_str(),
                 options.through.c_str(), CUtil().FormatHex(s.card.Atr()).c_str());
    s.mainThread = pthread_self();
    std::thread worker(RelayLoop, std::ref(s));
    int signal = 0;
    sigwait(&signals, &signal);
    bool workerEnded = signal == SIGUSR1;
    if (!workerEnded) {
        // A stop: the read or answer the worker waits on ends at once.
        s.stopping = true;
        s.relay->CancelPending();
    }
    if (!workerEnded) {
        // A worker inside a transmit to a real card that hangs cannot be
        // ended from here: after 2 s (or a second stop signal) the trace is
        // saved without it, and the process ends, which ends the relay.
        const timespec limit{2, 0};
        sigset_t ended;
        sigemptyset(&ended);
        sigaddset(&ended, SIGUSR1);
        sigaddset(&ended, SIGINT);
        sigaddset(&ended, SIGTERM);
        workerEnded = sigtimedwait(&ended, nullptr, &limit) == SIGUSR1;
    }
    if (!workerEnded) {
        std::lock_guard lock(s.traceMutex);
        s.traceClosed = true;
        std::fputs("zelvsc-record: the real card does not answer; leaving it\n", stderr);
        const int status = SaveTrace(s.trace, options.out, s.status);
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(status);
    }
    worker.join();
    s.relay.reset();  // ends the relay if it still runs: the virtual card is removed
    s.card.Disconnect();
    return SaveTrace(s.trace, options.out, s.status);
}
