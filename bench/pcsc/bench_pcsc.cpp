// PC/SC benchmark on a private lab.
//
// 1. SCardTransmit round trip of a 5-byte APDU through pcscd, to the virtual
//    card while monitoring runs (each APDU takes a queued record and makes a
//    report, which a control-device reader takes), against the benchmark's
//    in-process plugin on the same pcscd, interleaved in one run.
//    The same after the host was idle for 20 ms and for 200 ms: the first
//    APDU of a burst, as real hosts send them.
//    The same without monitoring: the fixed answer, which the plugin gives
//    from its ring without the daemon, warm and after idle.
// 2. Time from LoadCard, and from CSCReader::EjectCard, to a PC/SC client
//    blocked in SCardGetStatusChange seeing the change, against the same
//    change of the in-process plugin's card (told by one datagram).
// 3. Sixteen readers at once, each driven by a host of its own (a thread
//    with its own PC/SC context and connection) while monitoring runs on
//    all of them, against sixteen in-process plugin readers driven the same
//    way: APDUs per second over all hosts, and the 99th percentile of the
//    APDUs' times. pcscd serves 16 readers at most, so the two sets take
//    turns on the lab's pcscd (virtual, in-process, virtual, in-process).
//
// Usage: bench_pcsc [--apdus N] [--changes N] [--host-apdus N] [--logs DIR]
// (--logs keeps the lab's daemon logs in DIR.)
// Exit status: 0 when the targets hold, 1 when one is missed, 2 when the lab
// or a step failed.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CLab.h"
#include "LabCards.h"
#include "driver/CDriverCom.h"
#include "platform/pcsc.h"
#include "readers/CSCReader.h"
#include "vdriver/control_records.h"

#ifndef BENCH_PLUGIN_PATH
#error "BENCH_PLUGIN_PATH must name the in-process plugin"
#endif

namespace pcsc = zelvsc::pcsc;
using Clock = std::chrono::steady_clock;

namespace {

// Card changes against the in-process reader's.
constexpr double kChangeLimit = 3.0;

constexpr char16_t kVirtual[] = u"Zelnora Virtual Card Reader 0";
constexpr char16_t kInProcess[] = u"Bench In-Process Reader";

struct Figures {
    double median, p99;
};

Figures Summarise(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    auto at = [&](double q) {
        return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))];
    };
    return {at(0.5), at(0.99)};
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "bench_pcsc: %s\n", what);
    std::exit(2);
}

// Reads the driver's reports until the end report (or a failed read),
// counting them: monitoring's host side, as the manager's worker runs it.
void CountReports(std::atomic<long>& reports) {
    CDriverCom driver;
    for (;;) {
        std::vector<BYTE> bytes;
        if (driver.ReadReport(&bytes) != 0) return;
        auto report = DriverReport::Parse(bytes);
        if (!report || report->kind == ReportEnd) return;
        reports++;
    }
}

struct Connection {
    pcsc::SCARDHANDLE card = 0;
    std::uint32_t protocol = 0;
};

Connection Connect(pcsc::SCARDCONTEXT context, const char16_t* reader) {
    Connection c;
    if (pcsc::SCardConnectW(context, reader, pcsc::SCARD_SHARE_SHARED,
                            pcsc::SCARD_PROTOCOL_T0 | pcsc::SCARD_PROTOCOL_T1, &c.card, &c.protocol) != 0)
        Fail("cannot connect to a reader");
    return c;
}

double TransmitMicros(const Connection& c) {
    static const std::uint8_t apdu[] = {0x00, 0xB0, 0x00, 0x00, 0x02};
    std::uint8_t response[258];
    std::uint32_t length = sizeof(response);
    const auto start = Clock::now();
    if (pcsc::SCardTransmit(c.card, c.protocol, apdu, sizeof(apdu), response, &length) != 0 || length != 2)
        Fail("transmit failed");
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The idle pauses measured after the warm run, and how many APDUs follow
// each kind of pause on each reader.
struct IdleStep {
    int millis, samples;
};
constexpr IdleStep kIdleSteps[] = {{20, 200}, {200, 60}};

// How many records a matching run keeps queued behind the ones the host
// consumes.
constexpr int kMatchQueued = 10000;

// True when the ratios meet their targets: warm, median <= 1.15 and p99 <=
// 1.5 the in-process plugin's; after each idle pause (monitoring on only),
// median <= 1.3 the in-process plugin's after the same pause. A matching run
// (the daemon answers each command by its pattern, kMatchQueued records
// queued beyond those consumed): warm median <= 1.3 only.
bool BenchTransmit(int apdus, bool monitoring, bool matching = false) {
    const int warmup = std::max(100, apdus / 20);
    int idleApdus = 0;
    for (const IdleStep& step : kIdleSteps) idleApdus += step.samples;
    const int total = warmup + apdus + idleApdus;
    const int queued = matching ? total + kMatchQueued : total;
    CDriverCom control;
    std::vector<DriverCommandRecord> records;
    for (int i = 0; monitoring && i < queued; ++i)
        records.push_back(DriverCommandRecord{0, static_cast<DWORD>(i + 1), {0x90, 0x00}});
    if (monitoring && control.InsertCommands(records) != 0) Fail("InsertCommands failed");
    if (monitoring && (matching ? control.StartMonitorReaders(std::vector<DWORD>{0}) : control.StartMonitor()) != 0)
        Fail("StartMonitor failed");
    if (matching) {
        // Every record answers the benchmark's READ BINARY, the first one
        // left each time: the plugin answers from the ring's head slot once
        // the command matches its pattern.
        std::vector<CommandPattern> patterns(static_cast<std::size_t>(queued));
        for (std::size_t i = 0; i < patterns.size(); ++i) {
            patterns[i].value = {0x00, 0xB0, 0x00, 0x00, 0x02};
            patterns[i].mask.assign(5, 0xFF);
        }
        if (control.MatchCommands(0, 0x6A82, patterns) != 0) Fail("MatchCommands failed");
    }
    std::atomic<long> reports{0};
    std::thread worker([&] {
        if (monitoring) CountReports(reports);
    });

    pcsc::SCARDCONTEXT context = 0;
    if (pcsc::SCardEstablishContext(pcsc::SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != 0) Fail("no context");
    const Connection ours = Connect(context, kVirtual);
    const Connection theirs = Connect(context, kInProcess);
    std::vector<double> ourTimes, theirTimes;
    ourTimes.reserve(apdus);
    theirTimes.reserve(apdus);
    for (int i = 0; i < warmup + apdus; ++i) {
        // Interleaved, and in alternating order, so that drift hits both.
        double a, b;
        if (i % 2) {
            a = TransmitMicros(ours);
            b = TransmitMicros(theirs);
        } else {
            b = TransmitMicros(theirs);
            a = TransmitMicros(ours);
        }
        if (i >= warmup) {
            ourTimes.push_back(a);
            theirTimes.push_back(b);
        }
    }
    struct IdleFigures {
        int millis;
        double ours, theirs;
    };
    std::vector<IdleFigures> idle;
    for (const IdleStep& step : kIdleSteps) {
        std::vector<double> a, b;
        for (int i = 0; i < step.samples; ++i) {
            const bool oursFirst = i % 2;
            for (int k = 0; k < 2; ++k) {
                std::this_thread::sleep_for(std::chrono::milliseconds(step.millis));
                if (oursFirst == (k == 0)) a.push_back(TransmitMicros(ours));
                else b.push_back(TransmitMicros(theirs));
            }
        }
        idle.push_back({step.millis, Summarise(a).median, Summarise(b).median});
    }
    pcsc::SCardDisconnect(ours.card, pcsc::SCARD_LEAVE_CARD);
    pcsc::SCardDisconnect(theirs.card, pcsc::SCARD_LEAVE_CARD);
    pcsc::SCardReleaseContext(context);
    if (monitoring) control.StopMonitor();
    worker.join();

    const Figures o = Summarise(ourTimes), t = Summarise(theirTimes);
    if (matching) {
        std::printf("transmit, %d APDUs each (5-byte APDU, a matching run, %d records queued beyond)\n", apdus,
                    kMatchQueued);
        std::printf("  virtual reader     median %7.1f us   p99 %7.1f us\n", o.median, o.p99);
        std::printf("  in-process plugin  median %7.1f us   p99 %7.1f us\n", t.median, t.p99);
        std::printf("  ratio              median %7.2f      p99 %7.2f      (target median <= 1.30)\n",
                    o.median / t.median, o.p99 / t.p99);
        for (const IdleFigures& f : idle)
            std::printf("  after %3d ms idle  median %7.1f us / %7.1f us in-process, ratio %5.2f (no target)\n",
                        f.millis, f.ours, f.theirs, f.ours / f.theirs);
        std::printf("  reports read       %ld of %d\n", reports.load(), total);
        if (reports.load() != total) Fail("a report is missing");
        return o.median / t.median <= 1.3;
    }
    // Without monitoring every APDU gets the fixed answer, from the plugin
    // itself: within 1.15 of the in-process plugin after idle too.
    const double idleTarget = monitoring ? 1.3 : 1.15;
    if (monitoring) std::printf("transmit, %d APDUs each (5-byte APDU, monitoring on, one report per APDU)\n", apdus);
    else std::printf("transmit, %d APDUs each (5-byte APDU, monitoring off: the fixed answer)\n", apdus);
    std::printf("  virtual reader     median %7.1f us   p99 %7.1f us\n", o.median, o.p99);
    std::printf("  in-process plugin  median %7.1f us   p99 %7.1f us\n", t.median, t.p99);
    std::printf("  ratio              median %7.2f      p99 %7.2f      (targets <= 1.15, <= 1.50)\n",
                o.median / t.median, o.p99 / t.p99);
    bool met = o.median / t.median <= 1.15 && o.p99 / t.p99 <= 1.5;
    for (const IdleFigures& f : idle) {
        std::printf("  after %3d ms idle  median %7.1f us / %7.1f us in-process, ratio %5.2f (target <= %.2f)\n",
                    f.millis, f.ours, f.theirs, f.ours / f.theirs, idleTarget);
        met = met && f.ours / f.theirs <= idleTarget;
    }
    if (monitoring) {
        std::printf("  reports read       %ld of %d\n", reports.load(), total);
        if (reports.load() != total) Fail("a report is missing");
    }
    return met;
}

// How long after start() a client blocked in SCardGetStatusChange sees the
// wanted state of the reader.
double ChangeMillis(pcsc::SCARDCONTEXT context, bool present, const std::function<void()>& start,
                    const char16_t* reader = kVirtual) {
    std::vector<pcsc::ReaderStateW> states{{reader}};
    if (pcsc::SCardGetStatusChangeW(context, 0, &states) != 0) Fail("no reader state");
    std::atomic<bool> waiting{false};
    Clock::time_point seen;
    std::thread client([&] {
        const std::uint32_t wanted = present ? pcsc::SCARD_STATE_PRESENT : pcsc::SCARD_STATE_EMPTY;
        waiting = true;
        for (;;) {
            states[0].currentState = states[0].eventState & ~pcsc::SCARD_STATE_CHANGED;
            if (pcsc::SCardGetStatusChangeW(context, 5000, &states) != 0) Fail("the change was not seen");
            if (states[0].eventState & wanted) break;
        }
        seen = Clock::now();
    });
    while (!waiting) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the client is blocked in pcscd by now
    const auto begin = Clock::now();
    start();
    client.join();
    return std::chrono::duration<double, std::milli>(seen - begin).count();
}

// Puts the in-process reader's card in or takes it out (see
// inprocess_ifd.cpp).
void InProcessCard(bool present) {
    const char* dir = std::getenv("ZELVSC_DEVDIR");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = std::string(dir ? dir : "") + "/bench-ifd-0.sock";
    if (!dir || path.size() >= sizeof address.sun_path) Fail("no place for the in-process reader's socket");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const char byte = present ? '1' : '0';
    const bool sent = fd >= 0 && ::sendto(fd, &byte, 1, 0, reinterpret_cast<sockaddr*>(&address), sizeof address) == 1;
    if (fd >= 0) ::close(fd);
    if (!sent) Fail("the in-process reader's card could not be changed");
}

// True when the medians meet their target: each change of the virtual
// reader against the same change of the in-process reader, whose plugin
// learns of it from one datagram, alternating.
bool BenchChanges(int changes) {
    CSCReader readers;
    if (readers.GetCount() < 1) Fail("no virtual reader listed");
    pcsc::SCARDCONTEXT context = 0;
    if (pcsc::SCardEstablishContext(pcsc::SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != 0) Fail("no context");
    std::vector<double> loads, ejects, ins, outs;
    for (int i = 0; i < changes; ++i) {
        loads.push_back(ChangeMillis(context, true, [] {
            if (!LabLoadCard(0, {0x3B, 0x00})) Fail("LoadCard failed");
        }));
        outs.push_back(ChangeMillis(
            context, false, [] { InProcessCard(false); }, kInProcess));
        ejects.push_back(ChangeMillis(context, false, [&] {
            if (readers.EjectCard(0) != 0) Fail("EjectCard failed");
        }));
        ins.push_back(ChangeMillis(
            context, true, [] { InProcessCard(true); }, kInProcess));
    }
    pcsc::SCardReleaseContext(context);
    const Figures l = Summarise(loads), e = Summarise(ejects), in = Summarise(ins), out = Summarise(outs);
    std::printf(
        "card changes seen by a PC/SC client, %d each, against the in-process reader's (target median "
        "ratio <= %.2f)\n",
        changes, kChangeLimit);
    std::printf("  LoadCard           median %7.3f ms   p99 %7.3f ms; in-process %7.3f ms, ratio %5.2f\n", l.median,
                l.p99, in.median, l.median / in.median);
    std::printf("  EjectCard          median %7.3f ms   p99 %7.3f ms; in-process %7.3f ms, ratio %5.2f\n", e.median,
                e.p99, out.median, e.median / out.median);
    return l.median <= kChangeLimit * in.median && e.median <= kChangeLimit * out.median;
}

// What the hosts of one set of readers did together.
struct HostsFigures {
    double seconds = 0;         // from the common start to the last host's end
    std::vector<double> times;  // of every APDU
};

// One host per reader, each a thread with its own context and connection:
// after a warm-up all start at once and send apdus APDUs each, back to back.
HostsFigures DriveHosts(const std::vector<std::u16string>& names, int warmup, int apdus) {
    std::vector<std::vector<double>> times(names.size());
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> hosts;
    for (std::size_t h = 0; h < names.size(); ++h) {
        hosts.emplace_back([&, h] {
            pcsc::SCARDCONTEXT context = 0;
            if (pcsc::SCardEstablishContext(pcsc::SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != 0)
                Fail("no context");
            const Connection c = Connect(context, names[h].c_str());
            for (int i = 0; i < warmup; ++i) TransmitMicros(c);
            times[h].reserve(apdus);
            ++ready;
            while (!go) std::this_thread::yield();
            for (int i = 0; i < apdus; ++i) times[h].push_back(TransmitMicros(c));
            pcsc::SCardDisconnect(c.card, pcsc::SCARD_LEAVE_CARD);
            pcsc::SCardReleaseContext(context);
        });
    }
    while (ready < static_cast<int>(names.size())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto begin = Clock::now();
    go = true;
    for (std::thread& host : hosts) host.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    HostsFigures figures;
    figures.seconds = seconds;
    for (const auto& host : times) figures.times.insert(figures.times.end(), host.begin(), host.end());
    return figures;
}

constexpr int kHosts = 16;

std::u16string Name(const char* base, int n) {
    std::u16string name;
    for (const char* p = base; *p; ++p) name.push_back(static_cast<char16_t>(*p));
    for (char d : std::to_string(n)) name.push_back(static_cast<char16_t>(d));
    return name;
}

// The virtual readers while monitoring runs on all of them: every APDU takes
// a record of its reader and makes a report, which a reading thread takes.
HostsFigures VirtualHosts(int warmup, int apdus) {
    CDriverCom control;
    std::vector<DriverCommandRecord> records;
    for (int r = 0; r < kHosts; ++r)
        for (int i = 0; i < warmup + apdus; ++i)
            records.push_back(DriverCommandRecord{static_cast<DWORD>(r), static_cast<DWORD>(i + 1), {0x90, 0x00}});
    if (control.InsertCommands(records) != 0) Fail("InsertCommands failed");
    if (control.StartMonitor() != 0) Fail("StartMonitor failed");
    std::atomic<long> reports{0};
    std::thread worker([&] { CountReports(reports); });
    std::vector<std::u16string> names;
    for (int r = 0; r < kHosts; ++r) names.push_back(Name("Zelnora Virtual Card Reader ", r));
    const HostsFigures figures = DriveHosts(names, warmup, apdus);
    control.StopMonitor();
    worker.join();
    if (reports.load() != static_cast<long>(records.size())) Fail("a report is missing");
    return figures;
}

// True when the sixteen hosts of the virtual readers, together, make at
// least 0.9 times the in-process plugin's APDUs per second, with a 99th
// percentile at most 1.5 times its.
bool BenchHosts(CLab& lab, const std::string& virtualConf, int apdus) {
    const std::string conf = lab.GetRoot() + "/pcscd/reader.conf";
    std::string inProcessConf;
    for (int r = 0; r < kHosts; ++r)
        inProcessConf += "FRIENDLYNAME \"Bench In-Process Reader " + std::to_string(r) +
                         "\"\nDEVICENAME bench:" + std::to_string(r) + "\nLIBPATH " BENCH_PLUGIN_PATH "\n\n";
    auto use = [&](const std::string& text) {
        std::ofstream(conf, std::ios::trunc) << text;
        if (!lab.RestartPcscd()) Fail("pcscd did not restart");
    };
    std::vector<std::u16string> inProcess;
    for (int r = 0; r < kHosts; ++r) inProcess.push_back(Name("Bench In-Process Reader ", r));
    const int warmup = std::max(20, apdus / 20);
    // Rounds alternate, so that the machine's drift hits both sets alike; the
    // figures are over all rounds.
    constexpr int kRounds = 3;
    HostsFigures ours, theirs;
    auto add = [](HostsFigures& into, HostsFigures round) {
        into.seconds += round.seconds;
        into.times.insert(into.times.end(), round.times.begin(), round.times.end());
    };
    for (int round = 0; round < kRounds; ++round) {
        use(virtualConf);
        for (int r = 0; r < kHosts; ++r)
            if (!LabLoadCard(static_cast<std::uint32_t>(r), {0x3B, 0x00}) ||
                !LabClientSeesCard(Name("Zelnora Virtual Card Reader ", r), true, std::chrono::seconds(5)))
                Fail("a virtual card did not come in");
        add(ours, VirtualHosts(warmup, apdus));
        use(inProcessConf);
        add(theirs, DriveHosts(inProcess, warmup, apdus));
    }
    use(virtualConf);
    const double oursRate = static_cast<double>(ours.times.size()) / ours.seconds;
    const double theirRate = static_cast<double>(theirs.times.size()) / theirs.seconds;
    const Figures o = Summarise(ours.times), t = Summarise(theirs.times);
    std::printf(
        "%d hosts at once, one reader each, %d APDUs per host, %d rounds (monitoring on all virtual "
        "readers)\n",
        kHosts, apdus, kRounds);
    std::printf("  virtual readers    %8.0f APDUs/s   median %7.1f us   p99 %7.1f us\n", oursRate, o.median, o.p99);
    std::printf("  in-process plugin  %8.0f APDUs/s   median %7.1f us   p99 %7.1f us\n", theirRate, t.median, t.p99);
    std::printf("  ratio              %8.2f            p99 %7.2f      (targets >= 0.90, <= 1.50)\n",
                oursRate / theirRate, o.p99 / t.p99);
    const double oursP99 = o.p99, theirP99 = t.p99;
    return oursRate / theirRate >= 0.9 && oursP99 / theirP99 <= 1.5;
}

}  // namespace

int main(int argc, char** argv) {
    int apdus = 20000, changes = 200, hostApdus = 2000;
    std::string labLogs;
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc) Fail("usage: bench_pcsc [--apdus N] [--changes N] [--host-apdus N] [--logs DIR]");
        if (!std::strcmp(argv[i], "--apdus")) apdus = std::max(100, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--changes")) changes = std::max(10, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--host-apdus")) hostApdus = std::max(100, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--logs")) labLogs = argv[i + 1];
        else Fail("usage: bench_pcsc [--apdus N] [--changes N] [--host-apdus N] [--logs DIR]");
    }
    CLab lab(kHosts, labLogs.empty() ? "" : "--logs '" + labLogs + "'");
    if (!lab.IsReady()) Fail("the lab did not start");
    // The lab's pcscd serves 16 readers at most: for the one-reader figures
    // it holds the first virtual reader and the in-process one.
    const std::string conf = lab.GetRoot() + "/pcscd/reader.conf";
    std::string virtualConf;
    {
        std::ifstream in(conf);
        std::getline(in, virtualConf, '\0');
    }
    std::ofstream(conf, std::ios::trunc)
        << virtualConf.substr(0, virtualConf.find("\n\n") + 2)
        << "FRIENDLYNAME \"Bench In-Process Reader\"\nDEVICENAME bench:0\nLIBPATH " BENCH_PLUGIN_PATH "\n\n";
    if (!lab.RestartPcscd()) Fail("pcscd did not restart");
    const bool changesMet = BenchChanges(changes);
    if (!LabLoadCard(0, {0x3B, 0x00}) || !LabClientSeesCard(kVirtual, true, std::chrono::seconds(2)))
        Fail("the virtual card did not come in");
    const bool transmitMet = BenchTransmit(apdus, true);
    const bool fixedMet = BenchTransmit(apdus, false);
    const bool matchMet = BenchTransmit(apdus, true, true);
    const bool hostsMet = BenchHosts(lab, virtualConf, hostApdus);
    const bool met = changesMet && transmitMet && fixedMet && matchMet && hostsMet;
    std::printf("targets %s\n", met ? "met" : "missed");
    return met ? 0 : 1;
}
