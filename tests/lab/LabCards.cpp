/*
 * Puts a card into a virtual reader through the driver, and checks from the other side, as a PC/SC
 * client, whether a card is reported there.
 */
#include "LabCards.h"

#include "driver/CDriverCom.h"
#include "platform/pcsc.h"
#include "vdriver/control_records.h"

namespace pcsc = zelvsc::pcsc;

bool LabLoadCard(std::uint32_t reader, const std::vector<std::uint8_t>& atr) {
    std::vector<BYTE> bytes = LoadCardRequest{reader, atr}.Build();
    CDriverCom driver;
    return driver.LoadCard(bytes.data(), static_cast<DWORD>(bytes.size())) == 0;
}

bool LabClientSeesCard(const std::u16string& reader, bool present, std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    pcsc::SCARDCONTEXT context = 0;
    if (pcsc::SCardEstablishContext(pcsc::SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != 0) return false;
    std::vector<pcsc::ReaderStateW> states{{reader}};
    const auto deadline = Clock::now() + limit;
    const std::uint32_t wanted = present ? pcsc::SCARD_STATE_PRESENT : pcsc::SCARD_STATE_EMPTY;
    bool seen = false;
    while (!seen && Clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Each wait gets only the time left, so repeated events cannot stretch the total beyond
        // limit.
        if (pcsc::SCardGetStatusChangeW(context, static_cast<std::uint32_t>(left.count()), &states) != 0) break;
        seen = (states[0].eventState & wanted) != 0;
        // Hands the reported state back as the known one, so the next call waits for a new change
        // instead of returning at once.
        states[0].currentState = states[0].eventState & ~pcsc::SCARD_STATE_CHANGED;
    }
    pcsc::SCardReleaseContext(context);
    return seen;
}
