#pragma once
// The real card a recording relays to: a PC/SC reader of any pcscd the
// client library reaches, by its name. Kept apart from the driver headers,
// whose Windows types pcsc-lite's headers also define.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class RealCard {
public:
    RealCard();
    ~RealCard();
    RealCard(const RealCard&) = delete;
    RealCard& operator=(const RealCard&) = delete;

    // How long Connect waits for a card that another client holds: users
    // start the recorder right after another tool, and pcscd may still count
    // a client that has just let the card go.
    static constexpr int kFreeWaitSeconds = 5;
    // Connects to the card in reader name, for this program alone, waiting
    // up to kFreeWaitSeconds while another client holds it (`waiting` is
    // called once when that wait begins). false with Error() set when there
    // is no such reader (Error() lists those there are), no card, or the
    // card is still in use after the wait.
    bool Connect(const std::string& name, const std::function<void()>& waiting = {});
    const std::vector<std::uint8_t>& Atr() const { return m_atr; }
    // The card's response to a command APDU; false with Error() set when the
    // card or its reader failed (removed, unplugged, pcscd gone).
    bool Transmit(const std::vector<std::uint8_t>& command, std::vector<std::uint8_t>& response);
    // Resets the card (a warm reset) and gives its ATR after it; false with
    // Error() set when the card or its reader failed.
    bool Reset(std::vector<std::uint8_t>& atr);
    // Leaves the card as it is and lets it go.
    void Disconnect();
    const std::string& Error() const { return m_error; }

private:
    // The connected card's ATR into atr; false with m_error set to failure
    // and the reason when it cannot be read.
    bool ReadAtr(const char* failure, std::vector<std::uint8_t>& atr);

    struct Handles;
    std::unique_ptr<Handles> m_handles;
    std::vector<std::uint8_t> m_atr;
    std::string m_error;
};
