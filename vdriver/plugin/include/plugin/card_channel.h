#pragma once
// One SOCK_SEQPACKET connection to zelvscd's card socket.
//
// The channel frames messages as the card wire says (a CardHeader, then the
// payload) and checks every message it receives: a bad magic, version or
// length counts as malformed and the caller closes the channel.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "vdriver/card_wire.h"

namespace zelvsc::plugin {

struct CardMessage {
    card::CardHeader header{};
    std::vector<std::uint8_t> payload;
    std::vector<UniqueFd> fds;  // descriptors that came with the message
};

enum class ReceiveResult { Ok, Timeout, Closed, Malformed };

class CardChannel {
public:
    CardChannel() = default;
    ~CardChannel();
    CardChannel(const CardChannel&) = delete;
    CardChannel& operator=(const CardChannel&) = delete;

    // Connects to the socket at path and sends the hello (kOpHelloCmd or
    // kOpHelloEvent) for the reader. False when the daemon cannot be reached;
    // the daemon's answer to the hello arrives as an ordinary message.
    bool Open(const std::string& path, std::uint32_t reader, card::CardOp hello);
    void Close();
    bool IsOpen() const { return m_nFd >= 0; }
    int GetFd() const { return m_nFd; }

    // Sends one message whose payload is the two parts one after the other.
    // False when the message could not be delivered (the peer went away).
    bool Send(card::CardOp op, std::uint32_t reader, const std::uint8_t* first, std::size_t firstSize,
              const std::uint8_t* second = nullptr, std::size_t secondSize = 0);

    // Waits up to timeoutMs (0: do not wait) for one message; the first
    // spinMicros of the wait are spent on the CPU rather than asleep.
    ReceiveResult Receive(CardMessage& message, int timeoutMs, int spinMicros = 0);

private:
    int m_nFd = -1;
    std::vector<std::uint8_t> m_buffer;
};

}  // namespace zelvsc::plugin
