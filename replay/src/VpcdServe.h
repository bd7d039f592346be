#pragma once
// zelvsc-replay --vpcd: the run's card served to vsmartcard's vpcd over TCP
// instead of put in a virtual reader. The records answer vpcd's commands by
// the card engine's rule (strict, or --match), the run shows and reports
// them as a run on a virtual reader does, and a connection vpcd drops is
// made again, with a bounded back-off, until the run ends. No zelvscd takes
// part.

#include <csignal>
#include <cstdint>
#include <vector>

#include "ReplayOptions.h"
#include "util/CommandRecord.h"
#include "vdriver/control_records.h"

namespace zelvsc::replay {

// commands: the trace's records; resets[i]: record i is a recorded reset
// (not handed over); patterns: with --match, those of the records handed
// over, in order. signalNumber becomes non-zero when a signal ends the run.
// Gives the exit status, after the report.
int ServeVpcd(const Options& options, const CommandList& commands, const std::vector<bool>& resets,
              std::vector<CommandPattern> patterns, const std::vector<std::uint8_t>& atr,
              const volatile std::sig_atomic_t& signalNumber);

}  // namespace zelvsc::replay
