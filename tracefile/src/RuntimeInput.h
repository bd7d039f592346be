#pragma once
// The well-formed prefix of a command-list text, brought into the form the
// runtime's lexer reads as XML reads it, and handed to the runtime through
// its receive function. Three things differ from the text itself:
// - a character reference longer than the runtime takes (it reads at most
//   seven characters after '&', and keeps the rest as text) is written
//   shorter: "&#xHH;" for a character below 0x80, the character's UTF-8 bytes
//   otherwise (the same character in XML: none of them is markup);
// - processing instructions and the document type declaration are left out:
//   the runtime skips them anyway, but it would honour the encoding the XML
//   declaration names (the text is UTF-8 whatever it says), it ends an
//   instruction at its first '?', and it does not read a declaration's
//   internal subset as XML does.
// - a start tag at the three levels whose attributes the runtime parses (the
//   root, its children, their children) keeps only the attributes the
//   runtime can act on: the default namespace declaration, and attributes
//   whose local name is one of the runtime's own (IsRuntimeAttribute), with
//   any prefix or none (the runtime takes a prefix no declaration binds for
//   any namespace). Its other namespace declarations are left out;
//   in their place the tag declares the prefixes it uses itself (its name's,
//   its kept attributes', the prefix of a type named in a kept attribute),
//   bound as the text binds them. The runtime's time grows with the square
//   of the attributes of one element and with the number of declarations in
//   scope; this way both stay bounded whatever the text holds, and each name
//   the runtime looks at resolves as in the text. (One trace of a left-out
//   declaration is lost: the runtime remembers the first URI that matched one
//   of its namespace patterns, such as a schema-instance URI of another
//   year, and then no longer takes a different URI for that pattern.)
//   Deeper tags pass as they are: the runtime reads them as text (inside
//   Data or Description) or skips them, parsing no attribute.
// References are rewritten only in text and attribute values, never inside
// comments or character data sections, where '&' is an ordinary character.
//
// A start or end tag reaches the runtime only once it is complete: where the
// prefix ends inside a tag, the runtime does not see that tag.
//
// The input is pulled in blocks from a source; nothing but one block (and an
// unfinished tag) is held.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct soap;

namespace zelvsc {

class RuntimeInput {
public:
    // Fills a buffer with up to n raw bytes of the text; 0 is its end.
    using Source = std::function<std::size_t(char*, std::size_t)>;

    explicit RuntimeInput(Source source);

    // Up to nMax bytes of the runtime's form of the text; 0 is the end.
    std::size_t Read(char* pOut, std::size_t nMax);

    // Makes this object the context's input for as long as it lives: the
    // context's receive function is set to one that reads through it, and
    // set back when it ends.
    class Attach {
    public:
        Attach(struct soap* pContext, RuntimeInput& input);
        ~Attach();
        Attach(const Attach&) = delete;
        Attach& operator=(const Attach&) = delete;

    private:
        struct soap* m_pContext;
        std::size_t (*m_previous)(struct soap*, char*, std::size_t);
        void* m_previousData;
    };

private:
    enum class State : std::uint8_t {
        kText,
        kLt,          // after '<'
        kLtBang,      // after "<!"
        kLtBangDash,  // after "<!-"
        kComment,
        kCdata,
        kPi,
        kTag,
        kTagQuote,
        kDoctype,
        kDoctypeQuote,
        kSubset,
        kSubsetQuote,
        kSubsetLt,
        kSubsetLtBang,
        kSubsetLtBangDash,
        kSubsetComment,
        kSubsetPi,
    };

    static constexpr std::size_t kNoTag = static_cast<std::size_t>(-1);

    std::size_t Ready() const;
    void Convert(const char* pIn, std::size_t nIn);
    void Flush();
    static bool LeftOut(State state);
    void Byte(char c);
    void ReferenceByte(char c);
    void EndReference();
    void EndTag();
    void RewriteStartTag(std::size_t start, std::uint64_t level, bool selfClosing);

    Source m_source;
    std::string m_raw;  // one block of the text
    std::string m_out;  // the runtime's form of it, not yet read
    std::size_t m_outPos = 0;
    std::size_t m_tagStart = kNoTag;  // where in m_out an unfinished tag starts: held back
    bool m_ended = false;

    State m_state = State::kText;
    char m_quote = 0;
    int m_run = 0;  // '-', ']' or '?' just before, for the ends of sections

    // A character reference being read ("&#" seen): its bytes while it is
    // short enough to pass as it is, then only its value.
    bool m_inReference = false;
    std::string m_reference;
    bool m_hex = false;
    std::uint32_t m_value = 0;
    std::size_t m_referenceLength = 0;

    // Elements open, and the namespace bindings of those at the levels whose
    // tags are rewritten: per prefix its bindings in scope (the text from '='
    // to the closing quote), innermost last, and per level the prefixes it
    // declared.
    std::uint64_t m_depth = 0;
    std::unordered_map<std::string, std::vector<std::string>> m_bindings;
    std::vector<std::vector<std::string>> m_declared;
    bool m_tagDone = false;  // a tag just ended in Byte: EndTag once its '>' is out
    struct Attribute {
        std::string_view name;
        std::string_view text;     // name to closing quote
        std::string_view binding;  // '=' to closing quote
        std::string_view value;    // between the quotes
    };
    std::vector<Attribute> m_attributes;  // of the tag being rewritten
    std::string m_rewritten;
};

}  // namespace zelvsc
