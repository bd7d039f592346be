#pragma once
// The control device of the virtual reader driver and its I/O control codes:
// device type unknown (0x22), buffered method, any access, functions 0x801
// to 0x80D. The daemon serves them and CDriverCom (driver/) sends them; the
// records they carry are in control_records.h.

#include "platform/devio.h"

inline constexpr const char16_t* kDriverDevicePath = u"\\\\.\\ZelVirtualSmartCard";
inline constexpr const char* kDriverDeviceName = "ZelVirtualSmartCard";

inline constexpr DWORD IOCTL_ZELVSC_LOAD_CARD = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr DWORD IOCTL_ZELVSC_QUERY_READER_NAME =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 0x802, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr DWORD IOCTL_ZELVSC_INSERT_COMMAND =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 0x803, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr DWORD IOCTL_ZELVSC_START_MONITOR =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 0x804, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr DWORD IOCTL_ZELVSC_STOP_MONITOR =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 0x805, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr DWORD IOCTL_ZELVSC_QUERY_VERSION =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 0x806, METHOD_BUFFERED, FILE_ANY_ACCESS);

// Relay of one reader's card to the control connection that asks for it:
// START_RELAY takes a LoadCardRequest (the card shows that ATR), RESPONSE a
// RelayResponseRecord, STOP_RELAY the reader index (the card is removed).
inline constexpr DWORD IOCTL_ZELVSC_START_RELAY =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 0x807, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr DWORD IOCTL_ZELVSC_RELAY_RESPONSE =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 0x808, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr DWORD IOCTL_ZELVSC_STOP_RELAY = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x809, METHOD_BUFFERED, FILE_ANY_ACCESS);

static_assert(IOCTL_ZELVSC_LOAD_CARD == 0x222004);
static_assert(IOCTL_ZELVSC_QUERY_READER_NAME == 0x222008);
static_assert(IOCTL_ZELVSC_INSERT_COMMAND == 0x22200C);
static_assert(IOCTL_ZELVSC_START_MONITOR == 0x222010);
static_assert(IOCTL_ZELVSC_STOP_MONITOR == 0x222014);
static_assert(IOCTL_ZELVSC_QUERY_VERSION == 0x222018);
static_assert(IOCTL_ZELVSC_START_RELAY == 0x22201C);
static_assert(IOCTL_ZELVSC_STOP_RELAY == 0x222024);

// Text replies (reader-name parts, version) are NUL-terminated UTF-16 in a
// buffer of this many bytes: fewer than 260 characters.
inline constexpr DWORD kDriverTextBufferBytes = 520;
// A report is at most this long.
inline constexpr DWORD kDriverMaxReport = 1024;
// The longest ATR a card can have (ISO 7816-3).
inline constexpr DWORD kDriverMaxAtr = 33;

// Function 0x80A: many command records for one reader in one request. The
// input is a DriverCommandBatch, the output a DriverBatchReply (8 bytes).
// The records are queued in order, each as INSERT_COMMAND queues one, up to
// the first the driver refuses; the reply says how many went in and why the
// next did not. A batch that breaks its layout queues nothing, is answered
// ERROR_INVALID_PARAMETER and ends its connection.
inline constexpr DWORD IOCTL_ZELVSC_INSERT_COMMANDS =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 0x80A, METHOD_BUFFERED, FILE_ANY_ACCESS);
static_assert(IOCTL_ZELVSC_INSERT_COMMANDS == 0x222028);

// Function 0x80B: monitoring on a set of readers for the calling process. The
// input is a MonitorReaderSet. START_MONITOR keeps meaning "every reader".
// Each reader belongs to at most one running monitoring run; its reports go
// to the reads of that run's process only. A start that asks for a reader
// another process's run holds is refused with ERROR_BUSY and changes
// nothing; so is a record queued by another process for a reader a run
// holds. A process that starts again replaces its own run.
inline constexpr DWORD IOCTL_ZELVSC_START_MONITOR_READERS =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 0x80B, METHOD_BUFFERED, FILE_ANY_ACCESS);
static_assert(IOCTL_ZELVSC_START_MONITOR_READERS == 0x22202C);

// Function 0x80C: who monitors a reader. The input is the reader index (4
// bytes), the output a MonitorHolderReply (24 bytes): the process whose
// running run holds the reader, pid 0 when none does.
inline constexpr DWORD IOCTL_ZELVSC_QUERY_MONITOR_HOLDER =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 0x80C, METHOD_BUFFERED, FILE_ANY_ACCESS);
static_assert(IOCTL_ZELVSC_QUERY_MONITOR_HOLDER == 0x222030);

// Function 0x80D: a matching run on one reader. The input is a
// MatchCommandsRequest; the caller's running run must hold the reader
// (ERROR_ACCESS_DENIED otherwise) and the patterns must fall within the
// reader's queue (ERROR_INVALID_PARAMETER otherwise). From the first such
// request until the run stops, each command APDU the host sends to the
// reader is answered by the first queued record whose pattern matches it,
// wherever it stands in the queue, and reported as that record performed; a
// record without a pattern is never answered. A command no record matches
// is answered with the request's status word and reported with kind 5
// (ReportUnmatched). Runs that never send it answer strictly in order, as
// before. A matching reader's ring slots carry their records' patterns (see
// card_ring.h): the plugin answers a command that matches the head record,
// the daemon every other.
inline constexpr DWORD IOCTL_ZELVSC_MATCH_COMMANDS =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 0x80D, METHOD_BUFFERED, FILE_ANY_ACCESS);
static_assert(IOCTL_ZELVSC_MATCH_COMMANDS == 0x222034);
