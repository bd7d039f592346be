#include "RealCard.h"

#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>

#include <chrono>
#include <thread>

namespace {

std::string Describe(const char* what, LONG rv) { return std::string(what) + ": " + pcsc_stringify_error(rv); }

}  // namespace

struct RealCard::Handles {
    SCARDCONTEXT context = 0;
    bool hasContext = false;
    SCARDHANDLE card = 0;
    bool connected = false;
    DWORD protocol = 0;
};

RealCard::RealCard() : m_handles(std::make_unique<Handles>()) {}

RealCard::~RealCard() {
    Disconnect();
    if (m_handles->hasContext) SCardReleaseContext(m_handles->context);
}

bool RealCard::Connect(const std::string& name, const std::function<void()>& waiting) {
    LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &m_handles->context);
    if (rv != SCARD_S_SUCCESS) {
        m_error = Describe("cannot reach pcscd", rv);
        return false;
    }
    m_handles->hasContext = true;
    // The reader must be there by that exact name.
    DWORD size = 0;
    std::string names;
    rv = SCardListReaders(m_handles->context, nullptr, nullptr, &size);
    if (rv == SCARD_S_SUCCESS && size > 0) {
        names.resize(size);
        rv = SCardListReaders(m_handles->context, nullptr, names.data(), &size);
    }
    std::vector<std::string> readers;
    if (rv == SCARD_S_SUCCESS)
        for (std::size_t at = 0; at < names.size() && names[at] != '\0';) {
            readers.emplace_back(names.c_str() + at);
            at += readers.back().size() + 1;
        }
    bool found = false;
    for (const std::string& reader : readers) found = found || reader == name;
    if (!found) {
        m_error = "no reader named \"" + name + "\"; readers:";
        if (readers.empty()) m_error += " none";
        for (const std::string& reader : readers) m_error += "\n  " + reader;
        return false;
    }
    // Exclusive: any other client would change the card's state under the
    // session being recorded. While another client holds the card, it is
    // asked for again every 100 ms until the wait is over.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kFreeWaitSeconds);
    for (bool told = false;; told = true) {
        rv = SCardConnect(m_handles->context, name.c_str(), SCARD_SHARE_EXCLUSIVE,
                          SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &m_handles->card, &m_handles->protocol);
        if (rv != SCARD_E_SHARING_VIOLATION || std::chrono::steady_clock::now() >= until) break;
        if (!told && waiting) waiting();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (rv != SCARD_S_SUCCESS) {
        m_error = Describe(("cannot connect to the card in \"" + name + "\"").c_str(), rv);
        if (rv == SCARD_E_SHARING_VIOLATION)
            m_error += " (another client held it for " + std::to_string(kFreeWaitSeconds) + " s)";
        return false;
    }
    m_handles->connected = true;
    return ReadAtr("cannot read the card's ATR", m_atr);
}

bool RealCard::ReadAtr(const char* failure, std::vector<std::uint8_t>& atr) {
    BYTE bytes[MAX_ATR_SIZE];
    DWORD atrSize = sizeof bytes, state = 0, protocol = 0, nameSize = 0;
    const LONG rv = SCardStatus(m_handles->card, nullptr, &nameSize, &state, &protocol, bytes, &atrSize);
    if (rv != SCARD_S_SUCCESS || atrSize == 0) {
        m_error = Describe(failure, rv);
        return false;
    }
    atr.assign(bytes, bytes + atrSize);
    return true;
}

bool RealCard::Transmit(const std::vector<std::uint8_t>& command, std::vector<std::uint8_t>& response) {
    if (!m_handles->connected) {
        m_error = "no card";
        return false;
    }
    const SCARD_IO_REQUEST* pci = m_handles->protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    response.resize(MAX_BUFFER_SIZE_EXTENDED);
    DWORD size = static_cast<DWORD>(response.size());
    LONG rv = SCardTransmit(m_handles->card, pci, command.data(), static_cast<DWORD>(command.size()), nullptr,
                            response.data(), &size);
    if (rv != SCARD_S_SUCCESS || size == 0) {
        response.clear();
        m_error = Describe("the real card did not answer", rv);
        return false;
    }
    response.resize(size);
    return true;
}

bool RealCard::Reset(std::vector<std::uint8_t>& atr) {
    atr.clear();
    if (!m_handles->connected) {
        m_error = "no card";
        return false;
    }
    LONG rv = SCardReconnect(m_handles->card, SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                             SCARD_RESET_CARD, &m_handles->protocol);
    if (rv != SCARD_S_SUCCESS) {
        m_error = Describe("the real card could not be reset", rv);
        return false;
    }
    return ReadAtr("cannot read the card's ATR after its reset", atr);
}

void RealCard::Disconnect() {
    if (m_handles->connected) SCardDisconnect(m_handles->card, SCARD_LEAVE_CARD);
    m_handles->connected = false;
}
