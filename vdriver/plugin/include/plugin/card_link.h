#pragma once
// One virtual reader's link to zelvscd, as the reader plugin uses it.
//
// The link keeps no card state of its own: every operation asks the daemon,
// except a transmit that the next record in the reader's record ring answers
// (see vdriver/card_ring.h). It holds a request connection (power, transmit, presence, control) and an
// event connection on which the daemon pushes card insertions and removals.
// Both are opened on first use and opened again after the daemon restarts;
// while the daemon is away the reader shows no card and requests fail.
//
// Thread use: the request operations may be called from any thread (they are
// serialised on the request connection); WaitForEvent is for one polling
// thread; Wake may be called from any thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/card_channel.h"
#include "plugin/card_ring.h"

namespace zelvsc::plugin {

enum class LinkResult {
    Ok,
    NoCard,        // the reader holds no card
    NoDaemon,      // the daemon is not reachable or does not serve the reader
    Failed,        // the daemon refused the request or the exchange broke
    NotSupported,  // the daemon does not know the request
    TooSmall,      // the answer does not fit into the caller's buffer
};

class CardLink {
public:
    // socketPath: the daemon's card socket; reader: the number the daemon
    // knows the reader by.
    CardLink(std::string socketPath, std::uint32_t reader);
    ~CardLink();
    CardLink(const CardLink&) = delete;
    CardLink& operator=(const CardLink&) = delete;

    std::uint32_t GetReaderNumber() const { return m_nReader; }

    // Powers the card up (also used for a warm reset) and gives its ATR.
    // reset: a warm reset (IFD_RESET), which a relayed card passes on to
    // the real card.
    LinkResult PowerUp(std::vector<std::uint8_t>& atr, bool reset = false);
    LinkResult PowerDown();
    // The response of the card to one command APDU; at most capacity bytes.
    LinkResult Transmit(const std::uint8_t* apdu, std::size_t size, std::size_t capacity,
                        std::vector<std::uint8_t>& response);
    // Forwards a control request to the daemon.
    LinkResult Control(std::uint32_t code, const std::uint8_t* in, std::size_t size, std::size_t capacity,
                       std::vector<std::uint8_t>& out);
    // True when the reader holds a card. A card exchanged for another since
    // the last call (the daemon's generation moved on while a card stayed
    // present) is reported absent until the next WaitForEvent, which then
    // returns at once, so that pcscd sees a removal and powers the new card.
    bool IsCardPresent();
    // The ATR given by the last successful PowerUp; empty after PowerDown or
    // a failed PowerUp.
    std::vector<std::uint8_t> GetLastAtr();

    // Blocks until the daemon reports a card event, the link to the daemon
    // opens or breaks, Wake is called, or timeoutMs passes.
    void WaitForEvent(int timeoutMs);
    // Ends the current (or the next) WaitForEvent once.
    void Wake();

private:
    LinkResult Request(card::CardOp op, const std::uint8_t* first, std::size_t firstSize, const std::uint8_t* second,
                       std::size_t secondSize, CardMessage& reply);
    // Closes the request connection and drops the ring that came with it.
    void CloseRequest();
    // Asks the daemon for the request connection's ring, once per connection
    // (and again only a while after a refusal).
    void OpenRing();
    // A transmit answered from the ring; false when the daemon must answer.
    bool TakeFromRing(const std::uint8_t* apdu, std::size_t size, std::size_t capacity,
                      std::vector<std::uint8_t>& response);
    bool OpenEvents();
    bool WaitWake(int timeoutMs);

    const std::string m_strSocket;
    const std::uint32_t m_nReader;

    std::mutex m_mtxRequest;  // guards the request connection and the fields below
    CardChannel m_request;
    std::vector<std::uint8_t> m_lastAtr;
    bool m_bLastPresent = false;
    bool m_bHideCard = false;
    std::uint32_t m_nLastGeneration = 0;
    CardRing m_ring;                  // belongs to the request connection
    bool m_bRingAsked = false;        // on this request connection
    std::int64_t m_nRingRetryMs = 0;  // no ring is asked for before then

    CardChannel m_events;  // used by the polling thread only
    int m_hWake = -1;      // eventfd
    std::atomic<bool> m_bRecheck{false};
};

}  // namespace zelvsc::plugin
