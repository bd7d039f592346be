#pragma once
// The control channel to the virtual reader driver, on the device
// \\.\ZelVirtualSmartCard. Each object opens the device once at construction
// (the outcome shows in each operation's result) and closes it at
// destruction. An object is used by one thread; several objects may be open
// at once.
//
// Results: 0 success; 3 LoadCard got no request; 5 the device is not open
// (LoadCard, QueryVersion: also the request failed); 6 ReadReport got no
// place for the report; 7 ReadReport's read failed or gave nothing, or
// InsertCommand or InsertCommands failed; 11 StartMonitor or StopMonitor
// failed (GetLastError() ERROR_BUSY when another process's run holds a
// reader asked for).
//
// The operations are virtual so that a substitute can stand in for the
// driver.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "platform/wintypes.h"
#include "vdriver/control_records.h"

enum DriverResult : LONG {
    DriverOk = 0,
    DriverNoRequest = 3,
    DriverNotOpen = 5,
    DriverNoReportPlace = 6,
    DriverReadFailed = 7,
    DriverMonitorFailed = 11,
    DriverRelayEnded = 12,
    DriverRelayRefused = 13,
};

struct RelayCommandReport;

class CDriverCom {
public:
    CDriverCom();
    CDriverCom(const CDriverCom&) = delete;
    CDriverCom& operator=(const CDriverCom&) = delete;
    virtual ~CDriverCom();

    // Inserts a card: pRequest is a LoadCardRequest of nLength bytes.
    // 3 for a null request, 5 when the device is not open or the request fails.
    virtual LONG LoadCard(const BYTE* pRequest, DWORD nLength);
    // Monitoring of every reader, for this process. 5 when the device is not
    // open, 11 when the request fails.
    virtual LONG StartMonitor();
    // Monitoring of the readers named only, for this process: their reports
    // come to this process's reads, and other processes may monitor other
    // readers meanwhile. 5 when the device is not open, 11 when the request
    // fails (GetLastError() ERROR_BUSY: another process monitors one of
    // them; QueryMonitorHolder says which).
    virtual LONG StartMonitorReaders(std::span<const DWORD> readers);
    // The process whose monitoring run holds reader nReader: *pHolder gets
    // its pid (0 when no run holds it) and name. 5 when the device is not
    // open, pHolder is null or the request fails.
    virtual LONG QueryMonitorHolder(DWORD nReader, MonitorHolderReply* pHolder);
    // Blocks until the driver gives a report (at most 1024 bytes) and stores
    // exactly its bytes in *pReport. 5 when the device is not open, 6 for a
    // null place, 7 when the read fails or gives nothing.
    virtual LONG ReadReport(std::vector<BYTE>* pReport);
    // 5 when the device is not open, 11 when the request fails.
    virtual LONG StopMonitor();
    // Queues a command: pRecord is a DriverCommandRecord of nLength bytes.
    // 5 when the device is not open, 7 when the request fails.
    virtual LONG InsertCommand(const BYTE* pRecord, DWORD nLength);
    // Queues the records in their order, each as InsertCommand would, in as
    // few requests as the channel's message size allows (one INSERT_COMMANDS
    // per run of records for one reader, split where a message is full).
    // Stops at the first record the driver refuses: *pAccepted (when not
    // null) gets how many records from the start were queued, and those
    // stay queued. 0 when all were; 5 when the device is not open; 7 when a
    // record is refused or a request fails, with GetLastError() the reason
    // (the driver's for a refused record, e.g. ERROR_NOT_ENOUGH_MEMORY at
    // its limits; ERROR_INVALID_PARAMETER for a record too long for any
    // request).
    virtual LONG InsertCommands(std::span<const DriverCommandRecord> records, std::size_t* pAccepted = nullptr);
    // Makes the caller's running run on reader nReader answer by command:
    // patterns[i] is the command of the reader's queued record i, and a
    // command no record matches gets statusWord (SW1 << 8 | SW2). Sent in as
    // many requests as the patterns need. 0 on success, 11 when a request
    // fails (GetLastError() the reason: ERROR_ACCESS_DENIED when no run of
    // the caller holds the reader, ERROR_INVALID_PARAMETER when the patterns
    // do not fit the queue or one is longer than any request carries).
    virtual LONG MatchCommands(DWORD nReader, std::uint16_t statusWord, std::span<const CommandPattern> patterns);
    // The reader's PC/SC name, "<vendor> <type> <unit>", or "" when there is
    // no such reader or the driver does not answer.
    virtual std::u16string QueryReaderName(DWORD nIndex);
    // The driver's version text. 5 when the device is not open, pVersion is
    // null or the request fails.
    virtual LONG QueryVersion(std::u16string* pVersion);
    // Relay: while it runs, every command APDU the host sends to the reader
    // comes to this object (ReadRelayCommand) and the host gets the response
    // given back with SendRelayResponse. It ends with StopRelay or when this
    // object is destroyed; either way the card is removed and a transmit still
    // waiting fails.
    //
    // Inserts a card with atr in reader nReader and relays it. 5 when the
    // device is not open, 13 when the driver refuses (no such reader, a bad
    // ATR, another client relays it).
    virtual LONG StartRelay(DWORD nReader, const std::vector<BYTE>& atr);
    // Blocks until a relayed reader gets a command. 0 with *pCommand set, 12
    // when this object relays no reader any more, 7 when the read fails, 5
    // when the device is not open or pCommand is null.
    virtual LONG ReadRelayCommand(RelayCommandReport* pCommand);
    // The answer to command nSeq of reader nReader; no bytes fail the host's
    // transmit. 0 when the host got it, 13 when the driver refused it (the
    // host gave up, the relay ended, a wrong sequence number), 5 when the
    // device is not open.
    virtual LONG SendRelayResponse(DWORD nReader, DWORD nSeq, const std::vector<BYTE>& response);
    // Ends the relay of nReader and removes its card. 5 when the device is
    // not open, 13 when this object did not relay it.
    virtual LONG StopRelay(DWORD nReader);

    // The one operation another thread may call: ends a call blocked on this
    // object (a read that waits for a report, a request that waits for its
    // reply) and makes every later one fail as a failed request does.
    virtual void CancelPending();

    // Why the device could not be opened, as the open's Win32 error:
    // ERROR_ACCESS_DENIED when the driver refuses this user (see
    // driver/DriverAccess.h for the words to tell), ERROR_FILE_NOT_FOUND
    // when nobody serves the device; 0 when it is open.
    DWORD GetOpenError() const { return m_dwOpenError; }

protected:
    HANDLE m_hDevice;
    DWORD m_dwOpenError = ERROR_SUCCESS;
};
