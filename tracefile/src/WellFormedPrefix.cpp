#include "WellFormedPrefix.h"

#include <expat.h>

#include "RuntimeAttributes.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace zelvsc {

namespace {

// The bytes given to expat in one call, unless it holds back more (see Feed);
// and the most (a call takes an int).
constexpr std::uint64_t kSlice = 64 * 1024;
constexpr std::uint64_t kMaxCall = 1u << 30;

// What expat is given for each byte: control bytes that the writer emits raw
// become '~', a character allowed in text, attribute values, comments and
// character data sections and nowhere else, so that their place in the text
// decides as it would for any such character.
constexpr std::array<char, 256> kChecked = [] {
    std::array<char, 256> table{};
    for (int c = 0; c < 256; ++c) table[c] = static_cast<char>(c);
    for (int c = 0x01; c < 0x20; ++c)
        if (c != '\t' && c != '\n' && c != '\r') table[c] = '~';
    return table;
}();

// Copies n bytes as expat is to see them (kChecked): the bytes are moved in
// one step, and only words of eight that hold a byte below 0x20 are looked
// at byte by byte (text holds few: a line feed now and then).
void CopyChecked(unsigned char* pOut, const unsigned char* pIn, std::size_t n) {
    std::memcpy(pOut, pIn, n);
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, pOut + i, 8);
        if (((word - kOnes * 0x20) & ~word & kOnes * 0x80) == 0) continue;  // no byte below 0x20
        for (std::size_t k = i; k < i + 8; ++k) pOut[k] = static_cast<unsigned char>(kChecked[pOut[k]]);
    }
    for (; i < n; ++i) pOut[i] = static_cast<unsigned char>(kChecked[pOut[i]]);
}

}  // namespace

WellFormedPrefix::WellFormedPrefix() {
    // The encoding given here overrides the one the declaration names.
    m_parser = XML_ParserCreate("UTF-8");
    if (!m_parser) {
        m_faulted = true;  // nothing can be checked: nothing is read
        m_faultLine = m_faultColumn = 1;
        return;
    }
    XML_SetUserData(m_parser, this);
    XML_SetElementHandler(m_parser, &OnStartElement, &OnEndElement);
    XML_SetEntityDeclHandler(m_parser, &OnEntityDecl);
    XML_SetSkippedEntityHandler(m_parser, &OnSkippedEntity);
}

WellFormedPrefix::~WellFormedPrefix() {
    if (m_parser) XML_ParserFree(m_parser);
}

// expat's place of the current event or error: its line counts from 1, its
// column from 0.
void WellFormedPrefix::TakeFaultPosition() {
    m_faultLine = XML_GetCurrentLineNumber(m_parser);
    m_faultColumn = XML_GetCurrentColumnNumber(m_parser) + 1;
}

void WellFormedPrefix::FaultHere() {
    if (m_faulted) return;
    XML_Index at = XML_GetCurrentByteIndex(m_parser);
    m_fault = at < 0 ? m_fed : static_cast<std::uint64_t>(at);
    m_faulted = true;
    TakeFaultPosition();
    XML_StopParser(m_parser, XML_FALSE);
}

void WellFormedPrefix::ParseFailed() {
    if (m_faulted) return;  // stopped by a handler, which took the place
    XML_Index at = XML_GetCurrentByteIndex(m_parser);
    m_fault = at < 0 ? 0 : std::min(static_cast<std::uint64_t>(at), m_fed);
    m_faulted = true;
    TakeFaultPosition();
}

void WellFormedPrefix::OnStartElement(void* pSelf, const char*, const char** ppAttributes) {
    auto* self = static_cast<WellFormedPrefix*>(pSelf);
    if (++self->m_depth > kAttributeLevels) return;
    int counted = 0;
    for (const char** pp = ppAttributes; *pp; pp += 2) {
        const char* pColon = std::strchr(*pp, ':');
        if (!pColon || (pColon - *pp == 5 && std::strncmp(*pp, "xmlns", 5) == 0)) continue;
        if (IsRuntimeAttribute(pColon + 1) && ++counted > kMaxPrefixedRuntimeAttributes) return self->FaultHere();
    }
}

void WellFormedPrefix::OnEndElement(void* pSelf, const char* pName) {
    auto* self = static_cast<WellFormedPrefix*>(pSelf);
    if (self->m_faulted) return;
    if (self->m_depth-- != 2) return;
    const char* pLocal = std::strchr(pName, ':');
    if (std::strcmp(pLocal ? pLocal + 1 : pName, "DataInfo") == 0) ++self->m_records;
}

void WellFormedPrefix::OnEntityDecl(void* pSelf, const char*, int, const char*, int, const char*, const char*,
                                    const char*, const char*) {
    static_cast<WellFormedPrefix*>(pSelf)->FaultHere();
}

void WellFormedPrefix::OnSkippedEntity(void* pSelf, const char*, int) {
    static_cast<WellFormedPrefix*>(pSelf)->FaultHere();
}

// expat keeps an unfinished token (a long comment, a tag with many
// attributes) and scans it again from its start on each call, so each call
// gets at least as many new bytes as it holds back: the scans add up to
// about twice the text, whatever the length of one token, and its buffer to
// about twice that token.
bool WellFormedPrefix::Feed(const char* pData, std::size_t nBytes) {
    const auto* pIn = reinterpret_cast<const unsigned char*>(pData);
    while (!m_faulted && nBytes > 0) {
        if (!m_pBuffer) {
            const XML_Index at = XML_GetCurrentByteIndex(m_parser);
            const std::uint64_t held = at < 0 ? m_fed : m_fed - std::min<std::uint64_t>(m_fed, at);
            m_want = std::max<std::uint64_t>(kSlice, held);
            if (m_want > kMaxCall) m_want = kMaxCall;
            m_pBuffer = static_cast<unsigned char*>(XML_GetBuffer(m_parser, static_cast<int>(m_want)));
            m_filled = 0;
            if (!m_pBuffer) {  // out of memory: the text is read no further
                m_fault = m_fed;
                m_faulted = true;
                TakeFaultPosition();
                break;
            }
        }
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(nBytes, m_want - m_filled));
        unsigned char* pOut = m_pBuffer + m_filled;
        CopyChecked(pOut, pIn, n);
        m_filled += n;
        pIn += n;
        nBytes -= n;
        if (m_filled == m_want) Parse(false);
    }
    return !m_faulted;
}

void WellFormedPrefix::Parse(bool last) {
    const int n = static_cast<int>(m_filled);
    m_pBuffer = nullptr;
    m_filled = 0;
    m_fed += static_cast<std::uint64_t>(n);
    if (XML_ParseBuffer(m_parser, n, last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) ParseFailed();
}

std::uint64_t WellFormedPrefix::Passed() const {
    if (m_faulted) return m_fault;
    const XML_Index at = XML_GetCurrentByteIndex(m_parser);
    return at < 0 ? 0 : std::min(static_cast<std::uint64_t>(at), m_fed);
}

std::uint64_t WellFormedPrefix::Finish() {
    if (m_faulted) return m_fault;
    if (m_pBuffer) Parse(false);
    if (m_faulted) return m_fault;
    // A token left open at the end (a tag, a comment, a processing
    // instruction) is where the text stops being well-formed; expat places
    // that fault at the end of the text.
    const XML_Index open = XML_GetCurrentByteIndex(m_parser);
    const std::uint64_t openLine = XML_GetCurrentLineNumber(m_parser);
    const std::uint64_t openColumn = XML_GetCurrentColumnNumber(m_parser) + 1;
    if (XML_Parse(m_parser, nullptr, 0, XML_TRUE) != XML_STATUS_OK) {
        ParseFailed();
        if (open >= 0 && static_cast<std::uint64_t>(open) < m_fault) {
            m_fault = static_cast<std::uint64_t>(open);
            m_faultLine = openLine;
            m_faultColumn = openColumn;
        }
    }
    return m_faulted ? m_fault : m_fed;
}

std::uint64_t WellFormedPrefix::Of(const char* pData, std::size_t nBytes) {
    WellFormedPrefix check;
    check.Feed(pData, nBytes);
    return check.Finish();
}

}  // namespace zelvsc
