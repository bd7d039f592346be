// The benchmark's own reader plugin: a card that answers every APDU with
// 90 00 inside pcscd, without any daemon. It is the yardstick for the cost
// of the virtual reader's road to zelvscd. The card is present unless the
// benchmark takes it out: each reader "bench:N" listens on a datagram
// socket $ZELVSC_DEVDIR/bench-ifd-N.sock, where the byte '0' takes the card
// out and '1' puts it in; pcscd's polling thread for the reader waits on
// that socket, as the virtual reader's waits for its daemon.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

extern "C" {
#include <ifdhandler.h>
}

// Keeps one shared Slot per Lun in a mutex-guarded map: the channel-opening calls store it,
// IFDHCloseChannel takes it out, and the polling and presence calls look it up through Find.
// IFDHGetCapabilities hands pcscd the addresses of PollForChange and StopPolling. A datagram that
// PollForChange reads sets the slot's present flag, which IFDHICCPresence then reports. Power and
// transmit calls touch no slot, so the fixed ATR and answer cost neither a lock nor a lookup.
#define BENCH_IFD_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
const UCHAR kAtr[] = {0x3B, 0x00};

// An fd of -1 means the reader has no socket, and its card then stays present. The path is kept so
// that StopPolling can address the socket and IFDHCloseChannel can remove its file.
struct Slot {
    std::string path;
    int fd = -1;
    // Atomic because the polling thread writes it while a presence call may read it on another
    // thread, without SlotsMutex.
    std::atomic<bool> present{true};
};

std::mutex& SlotsMutex() {
    static std::mutex mutex;
    return mutex;
}
std::map<DWORD, std::shared_ptr<Slot>>& Slots() {
    static std::map<DWORD, std::shared_ptr<Slot>> slots;
    return slots;
}
// Returns a counted reference, so the Slot object outlives its removal from the map while a caller
// still uses it. The lock covers the lookup only; a long poll therefore holds up no other reader.
// An unknown lun gives null.
std::shared_ptr<Slot> Find(DWORD lun) {
    std::lock_guard lock(SlotsMutex());
    auto found = Slots().find(lun);
    return found == Slots().end() ? nullptr : found->second;
}

bool SocketAddress(const std::string& path, sockaddr_un* address) {
    // The terminating zero must fit too: with a 108-byte sun_path the longest path is 107
    // characters.
    if (path.size() >= sizeof address->sun_path) return false;
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

RESPONSECODE PollForChange(DWORD lun, int timeoutMs) {
    std::shared_ptr<Slot> slot = Find(lun);
    // With no socket to wait on, sleeping out the timeout keeps pcscd's polling thread from
    // spinning.
    if (!slot || slot->fd < 0) {
        ::usleep(static_cast<useconds_t>(timeoutMs) * 1000);
        return IFD_SUCCESS;
    }
    pollfd wait{slot->fd, POLLIN, 0};
    if (::poll(&wait, 1, timeoutMs) > 0) {
        char byte = 0;
        // Takes one datagram per call; further ones stay queued for the next. The 's' from
        // StopPolling ends the wait but leaves the card's state as it was.
        if (::recv(slot->fd, &byte, 1, MSG_DONTWAIT) == 1 && (byte == '0' || byte == '1')) slot->present = byte == '1';
    }
    return IFD_SUCCESS;
}

// Wakes a blocked PollForChange by sending a byte to the slot's own socket, so that it returns
// before its timeout.
RESPONSECODE StopPolling(DWORD lun) {
    std::shared_ptr<Slot> slot = Find(lun);
    sockaddr_un address;
    if (!slot || slot->fd < 0 || !SocketAddress(slot->path, &address)) return IFD_SUCCESS;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const char stop = 's';
    if (fd >= 0) {
        ::sendto(fd, &stop, 1, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::close(fd);
    }
    return IFD_SUCCESS;
}
}  // namespace

// Builds the socket path from what follows the colon: "bench:3" gives bench-ifd-3.sock. The
// channel opens even if no socket can be made.
BENCH_IFD_EXPORT RESPONSECODE IFDHCreateChannelByName(DWORD Lun, LPSTR DeviceName) {
    auto slot = std::make_shared<Slot>();
    const char* dir = std::getenv("ZELVSC_DEVDIR");
    const char* number = DeviceName ? std::strchr(DeviceName, ':') : nullptr;
    sockaddr_un address;
    if (dir && number) {
        slot->path = std::string(dir) + "/bench-ifd-" + (number + 1) + ".sock";
        // A socket file left by an earlier run would make bind fail, hence the unlink first.
        if (SocketAddress(slot->path, &address)) {
            ::unlink(slot->path.c_str());
            slot->fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (slot->fd >= 0 && ::bind(slot->fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                ::close(slot->fd);
                slot->fd = -1;
            }
        }
    }
    std::lock_guard lock(SlotsMutex());
    Slots()[Lun] = std::move(slot);
    return IFD_SUCCESS;
}
BENCH_IFD_EXPORT RESPONSECODE IFDHCreateChannel(DWORD Lun, DWORD) {
    std::lock_guard lock(SlotsMutex());
    Slots()[Lun] = std::make_shared<Slot>();
    return IFD_SUCCESS;
}
BENCH_IFD_EXPORT RESPONSECODE IFDHCloseChannel(DWORD Lun) {
    std::shared_ptr<Slot> slot;
    {
        // The entry leaves the map under the lock; the socket is closed after the lock is
        // released.
        std::lock_guard lock(SlotsMutex());
        auto found = Slots().find(Lun);
        if (found == Slots().end()) return IFD_SUCCESS;
        slot = found->second;
        Slots().erase(found);
    }
    if (slot->fd >= 0) {
        ::close(slot->fd);
        ::unlink(slot->path.c_str());
    }
    return IFD_SUCCESS;
}

BENCH_IFD_EXPORT RESPONSECODE IFDHGetCapabilities(DWORD, DWORD Tag, PDWORD Length, PUCHAR Value) {
    if (!Length || !Value) return IFD_COMMUNICATION_ERROR;
    switch (Tag) {
    case TAG_IFD_ATR:
        if (*Length < sizeof(kAtr)) return IFD_ERROR_INSUFFICIENT_BUFFER;
        std::memcpy(Value, kAtr, sizeof(kAtr));
        *Length = sizeof(kAtr);
        return IFD_SUCCESS;
    case TAG_IFD_SIMULTANEOUS_ACCESS:
    case TAG_IFD_THREAD_SAFE:
    case TAG_IFD_SLOTS_NUMBER:
    case TAG_IFD_SLOT_THREAD_SAFE:
        if (*Length < 1) return IFD_ERROR_INSUFFICIENT_BUFFER;
        *Length = 1;
        // 16 matches the sixteen readers that BenchHosts drives at once.
        Value[0] = Tag == TAG_IFD_SIMULTANEOUS_ACCESS ? 16 : 1;
        return IFD_SUCCESS;
    case TAG_IFD_POLLING_THREAD_WITH_TIMEOUT: {
        if (*Length < sizeof(void*)) return IFD_ERROR_INSUFFICIENT_BUFFER;
        RESPONSECODE (*function)(DWORD, int) = &PollForChange;
        // Value is a plain byte buffer, so the pointer is copied bytewise rather than stored
        // through a cast.
        std::memcpy(Value, &function, sizeof function);
        *Length = sizeof function;
        return IFD_SUCCESS;
    }
    case TAG_IFD_STOP_POLLING_THREAD: {
        if (*Length < sizeof(void*)) return IFD_ERROR_INSUFFICIENT_BUFFER;
        RESPONSECODE (*function)(DWORD) = &StopPolling;
        std::memcpy(Value, &function, sizeof function);
        *Length = sizeof function;
        return IFD_SUCCESS;
    }
    default: return IFD_ERROR_TAG;
    }
}

BENCH_IFD_EXPORT RESPONSECODE IFDHSetCapabilities(DWORD, DWORD, DWORD, PUCHAR) { return IFD_NOT_SUPPORTED; }
BENCH_IFD_EXPORT RESPONSECODE IFDHSetProtocolParameters(DWORD, DWORD, UCHAR, UCHAR, UCHAR, UCHAR) {
    return IFD_SUCCESS;
}

BENCH_IFD_EXPORT RESPONSECODE IFDHPowerICC(DWORD, DWORD Action, PUCHAR Atr, PDWORD AtrLength) {
    if (Action == IFD_POWER_DOWN) {
        if (AtrLength) *AtrLength = 0;
        return IFD_SUCCESS;
    }
    if (!Atr || !AtrLength || *AtrLength < sizeof(kAtr)) return IFD_ERROR_POWER_ACTION;
    std::memcpy(Atr, kAtr, sizeof(kAtr));
    *AtrLength = sizeof(kAtr);
    return IFD_SUCCESS;
}

BENCH_IFD_EXPORT RESPONSECODE IFDHTransmitToICC(DWORD, SCARD_IO_HEADER SendPci, PUCHAR, DWORD, PUCHAR RxBuffer,
                                                PDWORD RxLength, PSCARD_IO_HEADER RecvPci) {
    // The answer needs two bytes of room; on failure the length becomes 0, so no stale bytes pass
    // for a response.
    if (!RxLength || !RxBuffer || *RxLength < 2) {
        if (RxLength) *RxLength = 0;
        return IFD_COMMUNICATION_ERROR;
    }
    RxBuffer[0] = 0x90;
    RxBuffer[1] = 0x00;
    *RxLength = 2;
    if (RecvPci) *RecvPci = SendPci;
    return IFD_SUCCESS;
}

BENCH_IFD_EXPORT RESPONSECODE IFDHControl(DWORD, DWORD, PUCHAR, DWORD, PUCHAR, DWORD, LPDWORD pdwBytesReturned) {
    if (pdwBytesReturned) *pdwBytesReturned = 0;
    return IFD_ERROR_NOT_SUPPORTED;
}

BENCH_IFD_EXPORT RESPONSECODE IFDHICCPresence(DWORD Lun) {
    std::shared_ptr<Slot> slot = Find(Lun);
    // A Lun without a slot counts as present.
    return !slot || slot->present ? IFD_SUCCESS : IFD_ICC_NOT_PRESENT;
}
