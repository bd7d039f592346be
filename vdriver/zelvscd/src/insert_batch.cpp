// INSERT_COMMANDS: one reader's records in one request.

#include "driver_state.h"
#include "log.h"
#include "vdriver/control_records.h"

namespace zelvsc::daemon {

DWORD DriverState::InsertCommands(std::span<const std::uint8_t> input, DWORD capacity,
                                  std::vector<std::uint8_t>& output, pid_t owner) {
    // The whole layout is checked before anything is queued: a broken batch
    // leaves the queues as they were.
    auto batch = DriverCommandBatch::Parse(input);
    if (!batch) return ERROR_INVALID_PARAMETER;
    if (capacity < DriverBatchReply::kSize) return ERROR_INSUFFICIENT_BUFFER;
    DriverBatchReply reply;
    for (const DriverCommandBatch::Entry& entry : batch->entries) {
        reply.error = QueueRecord(batch->readerIndex, entry.cmdId, entry.data, owner);
        if (reply.error != ERROR_SUCCESS) break;
        ++reply.accepted;
    }
    ZLOG("reader %u: %u of %zu records queued in one request (error %u)", batch->readerIndex, reply.accepted,
         batch->entries.size(), reply.error);
    output = reply.Build();
    return ERROR_SUCCESS;
}

}  // namespace zelvsc::daemon
