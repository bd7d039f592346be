// bench_relay READER COUNT: COUNT round trips of one command APDU (SELECT
// the master file, which changes no card state) to the card in READER, after
// three to warm up. Prints "median_us P90_us" of the round trips. Exit 1 when
// the card cannot be reached or a transmit fails.
// bench_relay --echo COUNT: the same figures of a bare round trip between
// two processes (see EchoRoundTrips).

#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// COUNT round trips of a message of the command's size, answered with one of
// the response's size, over a bare SOCK_SEQPACKET pair to another process:
// one hand-over between two processes and back, as the relay makes between
// the plugin and the daemon and between the daemon and the recorder.
int EchoRoundTrips(int count) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return 1;
    const pid_t echo = ::fork();
    if (echo == 0) {
        ::close(pair[0]);
        char buffer[512];
        for (ssize_t got; (got = ::recv(pair[1], buffer, sizeof buffer, 0)) > 0;)
            if (::send(pair[1], buffer, 2, MSG_NOSIGNAL) != 2) break;
        ::_exit(0);
    }
    ::close(pair[1]);
    std::vector<double> times;
    const char command[7] = {};
    char answer[2];
    for (int i = 0; i < count + 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        ::send(pair[0], command, sizeof command, MSG_NOSIGNAL);
        if (::recv(pair[0], answer, sizeof answer, 0) != 2) return 1;
        const auto took = std::chrono::steady_clock::now() - start;
        if (i >= 3) times.push_back(std::chrono::duration<double, std::micro>(took).count());
    }
    ::close(pair[0]);
    ::waitpid(echo, nullptr, 0);
    std::sort(times.begin(), times.end());
    std::printf("%.0f %.0f\n", times[times.size() / 2], times[times.size() * 9 / 10]);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--echo") return EchoRoundTrips(std::atoi(argv[2]));
    if (argc != 3) {
        std::fputs("usage: bench_relay READER COUNT | --echo COUNT\n", stderr);
        return 2;
    }
    const int count = std::atoi(argv[2]);
    SCARDCONTEXT context;
    SCARDHANDLE card;
    DWORD protocol = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS ||
        SCardConnect(context, argv[1], SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol) !=
            SCARD_S_SUCCESS) {
        std::fprintf(stderr, "bench_relay: cannot connect to the card in %s\n", argv[1]);
        return 1;
    }
    const SCARD_IO_REQUEST* pci = protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    const BYTE select[] = {0x00, 0xA4, 0x00, 0x0C, 0x02, 0x3F, 0x00};
    std::vector<double> times;
    for (int i = 0; i < count + 3; ++i) {
        BYTE response[258];
        DWORD size = sizeof response;
        const auto start = std::chrono::steady_clock::now();
        LONG rv = SCardTransmit(card, pci, select, sizeof select, nullptr, response, &size);
        const auto took = std::chrono::steady_clock::now() - start;
        if (rv != SCARD_S_SUCCESS || size < 2) {
            std::fprintf(stderr, "bench_relay: transmit %d failed: %s\n", i, pcsc_stringify_error(rv));
            return 1;
        }
        if (i >= 3) times.push_back(std::chrono::duration<double, std::micro>(took).count());
    }
    SCardDisconnect(card, SCARD_LEAVE_CARD);
    SCardReleaseContext(context);
    std::sort(times.begin(), times.end());
    std::printf("%.0f %.0f\n", times[times.size() / 2], times[times.size() * 9 / 10]);
    return 0;
}
