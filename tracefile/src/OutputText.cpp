/*
 * Collects the runtime's output in one growing string. Bytes arrive either through
 * SendToOutputText or through the stream's overflow and xsputn; both ways end in Append, so they
 * share one buffer and keep their order. AttachOutputText has to run before the context sends
 * anything here.
 */
#include "OutputText.h"

#include <exception>
#include <new>

#include "stdsoap2.h"

namespace zelvsc {

bool OutputTextBuffer::Reserve(std::size_t nBytes) {
    if (nBytes <= m_buffer.size() - m_used) return true;
    try {
        m_buffer.resize(m_used + nBytes);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// Doubling keeps the number of copies low. A first piece of 100 bytes gives 4096; 5000 more on a
// full 4096 need 9096, past the doubled 8192. On failure the text so far is kept.
bool OutputTextBuffer::AppendGrowing(const char* pData, std::size_t nBytes) {
    std::size_t size = m_buffer.size() * 2;
    if (size < m_used + nBytes) size = m_used + nBytes;
    if (size < 4096) size = 4096;
    try {
        m_buffer.resize(size);
    } catch (const std::exception&) {
        return false;
    }
    std::memcpy(m_buffer.data() + m_used, pData, nBytes);
    m_used += nBytes;
    return true;
}

// The stream buffer has no put area, so each single character put into the stream comes through
// here.
OutputTextBuffer::int_type OutputTextBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return Append(&byte, 1) ? c : traits_type::eof();
}

std::streamsize OutputTextBuffer::xsputn(const char* pData, std::streamsize nBytes) {
    return Append(pData, static_cast<std::size_t>(nBytes)) ? nBytes : 0;
}

bool AttachOutputText(struct soap* pContext) {
    auto* pText = new (std::nothrow) OutputText();
    if (!pText) return false;
    pContext->os = pText;
    pContext->fsend = &SendToOutputText;
    return true;
}

OutputText* OutputTextOf(struct soap* pContext) { return dynamic_cast<OutputText*>(pContext->os); }

int SendToOutputText(struct soap* pContext, const char* pData, std::size_t nBytes) {
    // Only AttachOutputText installs this function, with an OutputText.
    return static_cast<OutputText*>(pContext->os)->Append(pData, nBytes) ? SOAP_OK : SOAP_EOM;
}

}  // namespace zelvsc
