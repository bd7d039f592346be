#pragma once
// The byte records of the driver control channel, built and checked the same
// way by the daemon and by its client. Integers are 32-bit little-endian and
// fields follow each other without gaps.
//
//   LoadCardRequest      reader index, ATR (n >= 1 bytes); length 4 + n
//   ReaderNameQuery      reader index, selector (0 vendor, 1 type, 2 unit)
//   DriverCommandRecord  total length 12 + n, reader index, cmdId, data (n >= 1)
//   DriverReport         cmdId, kind, then bytes nobody interprets; at most
//                        1024 bytes. Kind 3 ends the reports; any other kind
//                        says the command cmdId was performed.
//   RelayCommandReport   a report of kind 4 (a command APDU of a relayed
//                        reader): sequence number, 4, reader index, the
//                        host's deadline (64 bits), the APDU (n >= 1);
//                        length 20 + n, up to kMaxSize; or of kind 6 (the
//                        host's warm reset of a relayed card): the same
//                        header with kind 6 and no APDU, answered with the
//                        card's ATR after its reset
//   RelayResponseRecord  reader index, sequence number, response (n >= 0; none
//                        says the relayed card gave no answer); length 8 + n
//   MonitorReaderSet     count n (1 to 16), then n distinct reader indexes;
//                        length 4 + 4n
//   MonitorHolderReply   reader index, pid of the process whose run holds it
//                        (0: none), its name (/proc/PID/comm, NUL-padded to
//                        16 bytes); length 24
//   MatchCommandsRequest reader index, the unmatched status word (SW1 << 8 |
//                        SW2), the queue position of the first pattern, count
//                        c >= 1, then c patterns, each {byte count m (at most
//                        kMaxApdu), flags (bit 0: any rest may follow), m
//                        values, m masks}; length 16 + sum(8 + 2m)
//   A report of kind 5 (a matching run's command no record matched): cmdId
//                        0, 5, the command APDU (as much as fits).
//
// Build gives the bytes; Parse checks a received record and gives nullopt
// when it breaks the layout.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/wintypes.h"

enum ReportKind : std::uint32_t {
    ReportPerformed = 0,
    ReportEnd = 3,
    ReportRelayCommand = 4,
    ReportUnmatched = 5,
    ReportRelayReset = 6,
};

struct LoadCardRequest {
    static constexpr std::size_t kHeaderSize = 4;
    DWORD readerIndex = 0;
    std::vector<BYTE> atr;

    std::vector<BYTE> Build() const;
    static std::optional<LoadCardRequest> Parse(std::span<const BYTE> bytes);
};

struct ReaderNameQuery {
    static constexpr std::size_t kSize = 8;
    DWORD readerIndex = 0;
    DWORD selector = 0;

    std::vector<BYTE> Build() const;
    static std::optional<ReaderNameQuery> Parse(std::span<const BYTE> bytes);
};

struct DriverCommandRecord {
    static constexpr std::size_t kHeaderSize = 12;
    DWORD readerIndex = 0;
    DWORD cmdId = 0;
    std::vector<BYTE> data;

    std::vector<BYTE> Build() const;
    static std::optional<DriverCommandRecord> Parse(std::span<const BYTE> bytes);
};

// One reader's records for INSERT_COMMANDS: reader index, count c >= 1,
// then c entries, each {entry length 8 + n, cmdId, data (n bytes)}. The
// entries view the bytes the batch was parsed from (or is built from): they
// must outlive it.
struct DriverCommandBatch {
    static constexpr std::size_t kHeaderSize = 8;
    static constexpr std::size_t kEntryHeaderSize = 8;
    struct Entry {
        DWORD cmdId = 0;
        std::span<const BYTE> data;
    };
    DWORD readerIndex = 0;
    std::vector<Entry> entries;

    std::vector<BYTE> Build() const;
    // nullopt for no entry, an entry shorter than its header or running past
    // the end, a count that does not match the entries, or bytes left over.
    // An entry without data keeps the layout (its record is refused later,
    // as InsertCommand refuses one).
    static std::optional<DriverCommandBatch> Parse(std::span<const BYTE> bytes);
};

// The answer to INSERT_COMMANDS: how many records were queued, then the
// Win32 error that refused the next one (0 when all were).
struct DriverBatchReply {
    static constexpr std::size_t kSize = 8;
    DWORD accepted = 0;
    DWORD error = 0;

    std::vector<BYTE> Build() const;
    static std::optional<DriverBatchReply> Parse(std::span<const BYTE> bytes);
};

struct DriverReport {
    static constexpr std::size_t kHeaderSize = 8;
    static constexpr std::size_t kMaxSize = 1024;
    DWORD cmdId = 0;
    DWORD kind = ReportPerformed;
    std::vector<BYTE> extra;  // bytes 8 and on

    // At most kMaxSize bytes: extra is cut to fit.
    std::vector<BYTE> Build() const;
    // nullopt for fewer than 8 bytes or more than kMaxSize.
    static std::optional<DriverReport> Parse(std::span<const BYTE> bytes);
};

// Relay reports are read apart from the monitoring reports (by the client
// that relays), so they may carry an extended APDU whole.
struct RelayCommandReport {
    static constexpr std::size_t kHeaderSize = 20;
    // An answer that would reach the host within this much of its deadline
    // is refused (the host has given up by the time it arrives): a command
    // with less time left is not worth passing to a card.
    static constexpr std::uint64_t kAnswerMarginNs = 250'000'000;
    // What pcsc-lite carries either way (MAX_BUFFER_SIZE_EXTENDED).
    static constexpr std::size_t kMaxApdu = 65548;
    static constexpr std::size_t kMaxSize = kHeaderSize + kMaxApdu;
    DWORD seq = 0;
    DWORD readerIndex = 0;
    // When the host gives up waiting for the answer, on CLOCK_MONOTONIC in
    // nanoseconds (the clock of the card wire's TransmitBounds); 0 when the
    // host set no limit.
    std::uint64_t deadlineNs = 0;
    std::vector<BYTE> apdu;
    // A warm reset of the relayed card (kind 6) rather than a command: no
    // APDU, and the response is the card's ATR after the reset.
    bool reset = false;

    std::vector<BYTE> Build() const;
    // nullopt unless kind 4 with at least one APDU byte within kMaxSize.
    static std::optional<RelayCommandReport> Parse(std::span<const BYTE> bytes);
};

struct RelayResponseRecord {
    static constexpr std::size_t kHeaderSize = 8;
    DWORD readerIndex = 0;
    DWORD seq = 0;
    std::vector<BYTE> response;

    std::vector<BYTE> Build() const;
    // nullopt for fewer than 8 bytes or a response above kMaxApdu.
    static std::optional<RelayResponseRecord> Parse(std::span<const BYTE> bytes);
};

struct MonitorReaderSet {
    static constexpr std::size_t kMaxReaders = 16;
    std::vector<DWORD> readers;

    std::vector<BYTE> Build() const;
    // nullopt for no reader, more than kMaxReaders, a count that does not
    // match the length, or a reader named twice.
    static std::optional<MonitorReaderSet> Parse(std::span<const BYTE> bytes);
};

struct MonitorHolderReply {
    static constexpr std::size_t kNameBytes = 16;
    static constexpr std::size_t kSize = 8 + kNameBytes;
    DWORD readerIndex = 0;
    DWORD pid = 0;
    std::string name;  // at most 15 bytes

    std::vector<BYTE> Build() const;
    static std::optional<MonitorHolderReply> Parse(std::span<const BYTE> bytes);
};

// A recorded command as a matching run compares it: byte i of a command
// matches when (command[i] & mask[i]) == value[i]; the command has exactly
// the pattern's bytes, or at least them when anyRest is set.
struct CommandPattern {
    static constexpr std::size_t kMaxBytes = 65548;
    std::vector<BYTE> value;
    std::vector<BYTE> mask;
    bool anyRest = false;

    bool Matches(std::span<const BYTE> command) const {
        if (command.size() < value.size() || (!anyRest && command.size() != value.size())) return false;
        for (std::size_t i = 0; i < value.size(); ++i)
            if ((command[i] & mask[i]) != value[i]) return false;
        return true;
    }
};

// MATCH_COMMANDS: patterns for the records of one reader, from queue
// position first on.
struct MatchCommandsRequest {
    static constexpr std::size_t kHeaderSize = 16;
    static constexpr std::size_t kEntryHeaderSize = 8;
    DWORD readerIndex = 0;
    DWORD statusWord = 0x6F00;
    DWORD first = 0;
    std::vector<CommandPattern> patterns;

    std::vector<BYTE> Build() const;
    // nullopt for no pattern, a status word above FFFF, values and masks of
    // other lengths, a value bit outside its mask, an entry running past the
    // end, a count that does not match, or bytes left over.
    static std::optional<MatchCommandsRequest> Parse(std::span<const BYTE> bytes);
};

namespace zelvsc::driver {

inline void PutU32LE(BYTE* out, DWORD value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<BYTE>(value >> (8 * i));
}
inline DWORD GetU32LE(const BYTE* in) {
    return static_cast<DWORD>(in[0]) | static_cast<DWORD>(in[1]) << 8 | static_cast<DWORD>(in[2]) << 16 |
           static_cast<DWORD>(in[3]) << 24;
}

}  // namespace zelvsc::driver
