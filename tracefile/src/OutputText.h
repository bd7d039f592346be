#pragma once
// The output text stream of a stream context: an output stream over one
// buffer, and the context's send function, which appends what the runtime
// sends straight to that buffer. The runtime sends dozens of short pieces per
// record; a call through std::ostream, or a growth check of std::string, for
// each of them costs more than producing them.

#include <cstddef>
#include <cstring>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

struct soap;

namespace zelvsc {

class OutputTextBuffer : public std::streambuf {
public:
    // Appends, growing the buffer when needed; false when it cannot grow.
    bool Append(const char* pData, std::size_t nBytes) {
        if (nBytes <= m_buffer.size() - m_used) {
            std::memcpy(m_buffer.data() + m_used, pData, nBytes);
            m_used += nBytes;
            return true;
        }
        return AppendGrowing(pData, nBytes);
    }

    // Makes room for nBytes more without growing again; false when it cannot.
    bool Reserve(std::size_t nBytes);

    std::string_view Written() const { return {m_buffer.data(), m_used}; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* pData, std::streamsize nBytes) override;

private:
    bool AppendGrowing(const char* pData, std::size_t nBytes);

    // Bytes past m_used are room, not text.
    std::string m_buffer;
    std::size_t m_used = 0;
};

// Base first, so that the buffer exists before the stream is given it.
class OutputText final : public OutputTextBuffer, public std::ostream {
public:
    OutputText() : std::ostream(static_cast<OutputTextBuffer*>(this)) {}
};

// Gives the context an OutputText as its output stream and SendToOutputText
// as its send function. false (the context unchanged) when it cannot be
// allocated.
bool AttachOutputText(struct soap* pContext);

// The context's OutputText, or null when its output stream is not one.
OutputText* OutputTextOf(struct soap* pContext);

// The send function: appends to the OutputText; SOAP_EOM when it cannot grow.
int SendToOutputText(struct soap* pContext, const char* pData, std::size_t nBytes);

}  // namespace zelvsc
