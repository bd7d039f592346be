#pragma once
// The system's pcscd after the reader entries in /etc/reader.conf.d/ changed.

#include <string>

namespace zelvsc::devinst {

// Makes the system's pcscd read the reader entries again, through systemd
// ($ZELVSC_SYSTEMCTL, default systemctl; without one nothing is asked).
// Returns an empty string when pcscd answers the next client with the new
// entries (or no pcscd is in use), otherwise why it will not, in words.
//
// Debian's pcscd is socket-activated and exits when idle: while
// pcscd.socket listens, a running pcscd.service is stopped, never started,
// and the next client starts it through the socket. Without the socket a
// running pcscd.service is restarted and must answer within 5 s. Each stop
// or restart of a running pcscd may cost one start against systemd's start
// limit of pcscd.service (StartLimitBurst starts in StartLimitIntervalSec,
// 5 in 10 s by default; one more fails pcscd.service and pcscd.socket until
// someone runs `systemctl reset-failed`): installs keep to all but two of
// them per interval, recorded in <StateRoot>/run/pcscd-restarts, and wait
// for the interval to pass when they are spent. The two left are for the
// starts that clients cause when pcscd exits on its own.
std::string RefreshSystemPcscd();

}  // namespace zelvsc::devinst
