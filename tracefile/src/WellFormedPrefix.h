#pragma once
// Where a command-list text stops being well-formed XML 1.0, found with expat
// in one pass over the text as it streams by (nothing is kept but the
// parser's own state). The reader hands the runtime only the text before that
// point, so a fault of any kind ends the records there.
//
// The check is expat's, with these choices of the reader:
// - the text is UTF-8 whatever encoding its declaration names;
// - a raw control byte (0x01 to 0x1F other than tab, line feed and carriage
//   return) counts as an ordinary character of text: the writer puts them raw
//   into a description, and the runtime reads them back. Elsewhere (in a name,
//   between attributes) it is a fault as any other non-name character is;
// - a reference to an entity other than the five predefined ones is a fault
//   where it stands, also when a document type declaration names an external
//   subset that might declare it; an entity declaration is a fault where it
//   stands (the runtime expands no declared entity);
// - an element at one of the levels whose attributes the runtime parses,
//   with more than kMaxPrefixedRuntimeAttributes attributes that carry a
//   prefix and a local name the runtime acts on (RuntimeAttributes.h),
//   is a fault at its start tag. Any number of other attributes and namespace
//   declarations is read as XML reads it.

#include <cstddef>
#include <cstdint>

struct XML_ParserStruct;

namespace zelvsc {

class WellFormedPrefix {
public:
    WellFormedPrefix();
    ~WellFormedPrefix();
    WellFormedPrefix(const WellFormedPrefix&) = delete;
    WellFormedPrefix& operator=(const WellFormedPrefix&) = delete;

    // Checks the next nBytes of the text. false once the fault is found:
    // further bytes are not looked at.
    bool Feed(const char* pData, std::size_t nBytes);

    // A length the well-formed prefix is known to reach while the text is
    // being fed: the fault's offset once found, else the start of what expat
    // holds back unparsed (every fault found later lies in or after it).
    // It only grows from one Feed to the next, and Finish gives at least it.
    std::uint64_t Passed() const;

    // Ends the text and gives the length of its well-formed prefix: the
    // offset of the first fault (an unclosed element at the end is a fault at
    // the end), or the whole length when the text is well-formed.
    std::uint64_t Finish();

    // The number of records (DataInfo elements, matched on the part of the
    // name after a colon, as children of the root) whose end tag lies before
    // the fault. The runtime, lenient where text is cut or odd, could make
    // more of the prefix; the reader keeps no more than these.
    std::uint64_t Records() const { return m_records; }

    // After Finish: whether the text has a fault, and where it lies: its
    // line and column, each counted from 1, a column in characters (zero for
    // a text without fault).
    bool Faulted() const { return m_faulted; }
    std::uint64_t FaultLine() const { return m_faultLine; }
    std::uint64_t FaultColumn() const { return m_faultColumn; }

    // The whole check of a text in memory.
    static std::uint64_t Of(const char* pData, std::size_t nBytes);

private:
    static void OnStartElement(void* pSelf, const char* pName, const char** ppAttributes);
    static void OnEndElement(void* pSelf, const char* pName);
    static void OnEntityDecl(void* pSelf, const char*, int, const char*, int, const char*, const char*, const char*,
                             const char*);
    static void OnSkippedEntity(void* pSelf, const char*, int);
    void FaultHere();
    void TakeFaultPosition();
    void ParseFailed();
    void Parse(bool last);

    XML_ParserStruct* m_parser = nullptr;
    std::uint64_t m_fed = 0;             // bytes handed to expat
    unsigned char* m_pBuffer = nullptr;  // expat's buffer being filled, of m_want bytes
    std::uint64_t m_want = 0;
    std::uint64_t m_filled = 0;
    bool m_faulted = false;
    std::uint64_t m_depth = 0;
    std::uint64_t m_records = 0;
    std::uint64_t m_fault = 0;
    std::uint64_t m_faultLine = 0;
    std::uint64_t m_faultColumn = 0;
};

}  // namespace zelvsc
