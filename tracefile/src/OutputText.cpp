#include "OutputText.h"

#include <new>

#include "stdsoap2.h"

namespace zelvsc {

OutputTextBuffer::int_type OutputTextBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    try {
        m_text.push_back(traits_type::to_char_type(c));
    } catch (const std::bad_alloc&) {
        return traits_type::eof();
    }
    return c;
}

std::streamsize OutputTextBuffer::xsputn(const char* pData, std::streamsize nBytes) {
    try {
        m_text.append(pData, static_cast<std::size_t>(nBytes));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return nBytes;
}

bool AttachOutputText(struct soap* pContext) {
    auto* pText = new (std::nothrow) OutputText();
    if (!pText) return false;
    pContext->os = pText;
    pContext->fsend = &SendToOutputText;
    return true;
}

std::string* OutputTextOf(struct soap* pContext) {
    auto* pText = dynamic_cast<OutputText*>(pContext->os);
    return pText ? &pText->Text() : nullptr;
}

int SendToOutputText(struct soap* pContext, const char* pData, std::size_t nBytes) {
    // Only AttachOutputText installs this function, with an OutputText.
    auto* pText = static_cast<OutputText*>(pContext->os);
    try {
        pText->Text().append(pData, nBytes);
    } catch (const std::bad_alloc&) {
        return SOAP_EOM;
    }
    return SOAP_OK;
}

}  // namespace zelvsc
