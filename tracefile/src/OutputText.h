#pragma once
// The output text stream of a stream context: an output stream over one
// string, and the context's send function, which appends what the runtime
// sends straight to that string. The runtime sends many short pieces per
// element; a call through std::ostream for each of them would cost more than
// producing them.

#include <cstddef>
#include <ostream>
#include <streambuf>
#include <string>

struct soap;

namespace zelvsc {

class OutputTextBuffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* pData, std::streamsize nBytes) override;

    std::string m_text;
};

// Base first, so that the buffer exists before the stream is given it.
class OutputText final : private OutputTextBuffer, public std::ostream {
public:
    OutputText() : std::ostream(static_cast<OutputTextBuffer*>(this)) {}

    std::string& Text() { return m_text; }
};

// Gives the context an OutputText as its output stream and SendToOutputText
// as its send function. false (the context unchanged) when it cannot be
// allocated.
bool AttachOutputText(struct soap* pContext);

// The text of the context's OutputText, or null when its output stream is not
// one.
std::string* OutputTextOf(struct soap* pContext);

// The send function: appends to the OutputText; SOAP_EOM when the text
// cannot grow.
int SendToOutputText(struct soap* pContext, const char* pData, std::size_t nBytes);

}  // namespace zelvsc
