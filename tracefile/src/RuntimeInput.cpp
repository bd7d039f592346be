/*
 * Read pulls raw blocks from the source, has Convert run them through a state machine into m_out,
 * and hands out the part that is ready. The state lives in members, so a tag, a reference or a
 * section may be split between blocks at any byte. Convert moves plain runs in one step and leaves
 * the remaining bytes to Byte, which passes on to ReferenceByte while a reference is open. A tag
 * is held back from m_tagStart on until EndTag has counted its level and RewriteStartTag, at the
 * upper levels, has given it its final form. Attach connects the object to a runtime context.
 */
#include "RuntimeInput.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "RuntimeAttributes.h"
#include "stdsoap2.h"

namespace zelvsc {

namespace {

constexpr std::size_t kBlock = 64 * 1024;

// The runtime reads at most this many characters after '&' (and then the
// ';' when it comes next); a reference whose name part is longer loses its
// tail.
constexpr std::size_t kRuntimeReferenceChars = 6;
// Larger than any character: a value that grows past it stays there.
constexpr std::uint32_t kBeyondCharacters = 0x110000;

// Attributes whose value is a qualified name the runtime resolves.
bool NamesAType(std::string_view local) { return local == "type" || local == "arrayType" || local == "itemType"; }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Returns a view into the name, empty when it has no colon. It is used on attribute values too:
// "xsd:int" gives "xsd".
std::string_view PrefixOf(std::string_view name) {
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
}

std::string_view LocalOf(std::string_view name) {
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Bytes that end a plain run in text ('<', '&') and inside a tag
// ('>', quotes).
constexpr std::array<bool, 256> kTextSpecial = [] {
    std::array<bool, 256> table{};
    table['<'] = table['&'] = true;
    return table;
}();
constexpr std::array<bool, 256> kTagSpecial = [] {
    std::array<bool, 256> table{};
    table['>'] = table['"'] = table['\''] = true;
    return table;
}();

int DigitValue(char c, bool hex) {
    if (c >= '0' && c <= '9') return c - '0';
    if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Takes values from 0x80 up only: a smaller one would come out as two bytes, which is not valid
// UTF-8. The branches write the leading bytes and the last line the final one they share, so
// 0x20AC gives E2, 82, AC.
void AppendUtf8(std::string& out, std::uint32_t value) {
    if (value < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (value >> 6)));
    } else if (value < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (value >> 12)));
        out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (value >> 18)));
        out.push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    }
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
}

// The runtime calls a plain function, so the object is found through data[0], where Attach put it.
// Returning 0 tells the runtime that the input has ended.
std::size_t ReceiveThrough(struct soap* pContext, char* pBuffer, std::size_t nMax) {
    auto* pInput = static_cast<RuntimeInput*>(pContext->data[0]);
    return pInput ? pInput->Read(pBuffer, nMax) : 0;
}

}  // namespace

RuntimeInput::RuntimeInput(Source source) : m_source(std::move(source)) {}

// Both the receive function and data[0] are saved, because both are overwritten. The context and
// the input must outlive this object, and nested attachments must end in reverse order for the
// right values to come back.
RuntimeInput::Attach::Attach(struct soap* pContext, RuntimeInput& input)
    : m_pContext(pContext), m_previous(pContext->frecv), m_previousData(pContext->data[0]) {
    pContext->data[0] = &input;
    pContext->frecv = &ReceiveThrough;
}

RuntimeInput::Attach::~Attach() {
    m_pContext->frecv = m_previous;
    m_pContext->data[0] = m_previousData;
}

std::size_t RuntimeInput::Read(char* pOut, std::size_t nMax) {
    if (nMax == 0) return 0;
    // One block may yield nothing to hand out, for instance when it lies wholly inside a comment
    // or a long tag. The loop then pulls another, since a return of 0 would be taken for the end
    // of the text.
    while (m_outPos == Ready()) {
        if (m_ended) return 0;
        // Keep only what is not read yet: at most an unfinished tag.
        m_out.erase(0, m_outPos);
        // The held tag's start is an index into m_out and has to move with the erased bytes. Here
        // m_outPos equals it, so it becomes 0.
        if (m_tagStart != kNoTag) m_tagStart -= m_outPos;
        m_outPos = 0;
        m_raw.resize(kBlock);
        std::size_t n = m_source(m_raw.data(), m_raw.size());
        if (n == 0) {
            // Flush can still add bytes, such as a reference cut short in text. The loop condition
            // is therefore tested again after m_ended is set, and those bytes go out before the 0.
            Flush();
            m_ended = true;
        } else {
            Convert(m_raw.data(), n);
        }
    }
    std::size_t n = std::min(nMax, Ready() - m_outPos);
    std::memcpy(pOut, m_out.data() + m_outPos, n);
    m_outPos += n;
    return n;
}

// Reading stops short of an unfinished tag, because its bytes may still be rewritten or dropped.
std::size_t RuntimeInput::Ready() const { return m_tagStart == kNoTag ? m_out.size() : m_tagStart; }

void RuntimeInput::Convert(const char* pIn, std::size_t nIn) {
    const char* p = pIn;
    const char* end = pIn + nIn;
    while (p < end) {
        // Plain runs of text and of tags are copied as they are, and the
        // plain start of a tag and its end are taken here too.
        if (!m_inReference && m_state == State::kText) {
            const char* run = p;
            while (p < end && !kTextSpecial[static_cast<unsigned char>(*p)]) ++p;
            m_out.append(run, static_cast<std::size_t>(p - run));
            if (p == end) break;
            // This shortcut needs the byte after '<' in the same block. A '<' that ends the block
            // goes to Byte instead, which remembers it as kLt; so do the openings that may turn
            // out to be left out.
            if (*p == '<' && p + 1 < end && p[1] != '!' && p[1] != '?' && p[1] != '>') {
                m_tagStart = m_out.size();
                m_out.push_back('<');
                m_state = State::kTag;
                ++p;
                continue;
            }
        } else if (!m_inReference && (m_state == State::kComment || m_state == State::kCdata)) {
            // The inside of a character data section passes as it is up to
            // the next '>', a comment's is left out; the run of ']' or '-'
            // before that '>' says whether it ends the section.
            const bool comment = m_state == State::kComment;
            const char mark = comment ? '-' : ']';
            const auto* pGt = static_cast<const char*>(std::memchr(p, '>', static_cast<std::size_t>(end - p)));
            const char* stop = pGt ? pGt : end;
            // q moves back over the marks just before the stop. If they fill the whole stretch,
            // the run carried over from the last block counts too: with "]]" ending one block and
            // '>' starting the next, the stretch is empty, m_run stays 2 and the section ends.
            // Otherwise only the marks after q count.
            const char* q = stop;
            while (q > p && q[-1] == mark) --q;
            m_run = std::min(2, q == p ? m_run + static_cast<int>(stop - p) : static_cast<int>(stop - q));
            if (!comment) m_out.append(p, static_cast<std::size_t>(stop - p));
            p = stop;
            if (p == end) break;
            if (m_run >= 2) m_state = State::kText;
            m_run = 0;
            if (!comment) m_out.push_back('>');
            ++p;
            continue;
        } else if (!m_inReference && m_state == State::kTag) {
            const char* run = p;
            while (p < end && !kTagSpecial[static_cast<unsigned char>(*p)]) ++p;
            m_out.append(run, static_cast<std::size_t>(p - run));
            // A quote falls through to Byte, which enters kTagQuote, so that a '>' inside an
            // attribute value does not end the tag.
            if (p == end) break;
            if (*p == '>') {
                // The '>' must be in m_out before EndTag runs, which looks at the last bytes of
                // the tag to tell whether it closes itself.
                m_out.push_back('>');
                m_state = State::kText;
                EndTag();
                ++p;
                continue;
            }
        }
        Byte(*p++);
    }
}

// The pending reference is appended before the tag is cut off: if it stood in an attribute value,
// it belongs to the unfinished tag and has to go with it.
void RuntimeInput::Flush() {
    if (m_inReference) m_out += m_reference;  // cut inside it: the runtime sees it end there
    m_inReference = false;
    // The runtime would take a tag cut short for a whole one (and a record
    // for complete at its "</DataInfo" or "<DataInfo/"): it never sees it.
    if (m_tagStart != kNoTag) m_out.resize(m_tagStart);
    m_tagStart = kNoTag;
}

// Comments, processing instructions (the declaration among them) and the
// document type declaration are left out.
bool RuntimeInput::LeftOut(State state) {
    // kLt, kLtBang and kLtBangDash are not listed, since the next byte still decides what they
    // open. Their bytes are written to m_out and taken back if a left-out section follows.
    switch (state) {
    case State::kComment:
    case State::kPi:
    case State::kDoctype:
    case State::kDoctypeQuote:
    case State::kSubset:
    case State::kSubsetQuote:
    case State::kSubsetLt:
    case State::kSubsetLtBang:
    case State::kSubsetLtBangDash:
    case State::kSubsetComment:
    case State::kSubsetPi: return true;
    default: return false;
    }
}

void RuntimeInput::Byte(char c) {
    if (m_inReference) return ReferenceByte(c);
    // The state before the byte is needed for the closing '>' of a left-out section: it already
    // moves the state on to kText, yet must not be written itself.
    const State before = m_state;
    switch (m_state) {
    case State::kText:
        if (c == '&') {
            m_inReference = true;
            // Nothing goes to m_out until the reference is decided; its bytes gather in
            // m_reference, beginning with the '&'.
            m_reference.assign(1, '&');
            m_referenceLength = 1;
            return;
        }
        // m_tagStart is taken before the '<' is appended at the end of this method, so it is the
        // index of that '<'.
        if (c == '<') m_state = State::kLt, m_tagStart = m_out.size();
        break;
    case State::kLt:
        if (c == '!') m_state = State::kLtBang;
        else if (c == '?') m_state = State::kPi, m_run = 0;
        else if (c == '>') m_state = State::kText, m_tagStart = kNoTag;
        else m_state = State::kTag;
        break;
    case State::kLtBang:
        // A character data section passes through, so its opening is released by clearing
        // m_tagStart. For a comment or a document type, m_tagStart stays set and marks how much of
        // m_out to cut away.
        if (c == '-') m_state = State::kLtBangDash;
        else if (c == '[') m_state = State::kCdata, m_run = 0;
        else m_state = State::kDoctype;
        if (m_state == State::kCdata) m_tagStart = kNoTag;
        break;
    case State::kLtBangDash:
        m_state = c == '-' ? State::kComment : State::kTag;
        if (m_state == State::kTag) m_tagStart = kNoTag;
        m_run = 0;
        break;
    case State::kComment:
    case State::kSubsetComment:
        if (c == '>' && m_run >= 2) m_state = m_state == State::kComment ? State::kText : State::kSubset;
        m_run = c == '-' ? m_run + 1 : 0;
        break;
    case State::kCdata:
        if (c == '>' && m_run >= 2) m_state = State::kText;
        m_run = c == ']' ? m_run + 1 : 0;
        break;
    case State::kPi:
    case State::kSubsetPi:
        // Only a '?' directly before the '>' ends an instruction. m_run is 0 on entry, so the '?'
        // of the opening "<?" does not count and "<?>" stays open.
        if (c == '>' && m_run) m_state = m_state == State::kPi ? State::kText : State::kSubset;
        m_run = c == '?';
        break;
    case State::kTag:
        if (c == '"' || c == '\'') m_state = State::kTagQuote, m_quote = c;
        else if (c == '>') m_state = State::kText, m_tagDone = true;
        break;
    case State::kTagQuote:
        if (c == m_quote) {
            m_state = State::kTag;
        } else if (c == '&') {
            m_inReference = true;
            m_reference.assign(1, '&');
            m_referenceLength = 1;
            return;
        }
        break;
    case State::kDoctype:
        // A '>' inside quotes or inside the brackets does not end the declaration. In <!DOCTYPE a
        // [<!ENTITY b ">">]> only the last one is seen in kDoctype and returns to text.
        if (c == '"' || c == '\'') m_state = State::kDoctypeQuote, m_quote = c;
        else if (c == '[') m_state = State::kSubset;
        else if (c == '>') m_state = State::kText;
        break;
    case State::kDoctypeQuote:
        if (c == m_quote) m_state = State::kDoctype;
        break;
    case State::kSubset:
        if (c == '"' || c == '\'') m_state = State::kSubsetQuote, m_quote = c;
        else if (c == '<') m_state = State::kSubsetLt;
        else if (c == ']') m_state = State::kDoctype;
        break;
    case State::kSubsetQuote:
        if (c == m_quote) m_state = State::kSubset;
        break;
    case State::kSubsetLt:
        // Comments and instructions within the subset have states of their own because they may
        // hold a lone apostrophe or a ']', which kSubset would take for the start of a quoted
        // value or the end of the subset.
        if (c == '!') m_state = State::kSubsetLtBang;
        else if (c == '?') m_state = State::kSubsetPi, m_run = 0;
        else m_state = State::kSubset;
        break;
    case State::kSubsetLtBang: m_state = c == '-' ? State::kSubsetLtBangDash : State::kSubset; break;
    case State::kSubsetLtBangDash:
        m_state = c == '-' ? State::kSubsetComment : State::kSubset;
        m_run = 0;
        break;
    }
    if (LeftOut(m_state) || LeftOut(before)) {
        if (m_tagStart != kNoTag) {  // the "<?" or "<!" before it
            m_out.resize(m_tagStart);
            m_tagStart = kNoTag;
        }
        return;
    }
    m_out.push_back(c);
    if (m_tagDone) {
        m_tagDone = false;
        EndTag();
    }
}

// A tag is complete in m_out from m_tagStart: the levels are counted, and a
// start tag at a rewritten level is brought into the runtime's form.
void RuntimeInput::EndTag() {
    const std::size_t start = m_tagStart;
    m_tagStart = kNoTag;
    if (start == kNoTag || m_out.size() < start + 3) return;
    const char second = m_out[start + 1];
    if (second == '!' || second == '?') return;
    // Indexed by level, from 1 for the root to kAttributeLevels; entry 0 stays unused.
    if (m_declared.empty()) m_declared.resize(kAttributeLevels + 1);
    auto leave = [this](std::uint64_t level) {
        if (level == 1) {  // every binding left is the root's
            m_bindings.clear();
            m_declared[level].clear();
            return;
        }
        // Each prefix the element declared loses its innermost binding, so an outer one of the
        // same name applies again. Emptied lists are erased, which lets RewriteStartTag call
        // back() on whatever it finds.
        for (const std::string& prefix : m_declared[level]) {
            auto found = m_bindings.find(prefix);
            if (found == m_bindings.end()) continue;
            found->second.pop_back();
            if (found->second.empty()) m_bindings.erase(found);
        }
        m_declared[level].clear();
    };
    if (second == '/') {
        if (m_depth == 0) return;
        // m_depth is still the level of the element being closed, so its bindings are dropped
        // before the count goes down.
        if (m_depth <= kAttributeLevels) leave(m_depth);
        --m_depth;
        return;
    }
    // An element that closes itself has a level but never raises m_depth. Its bindings are dropped
    // right after the rewrite, or its following siblings would see them.
    const bool selfClosing = m_out[m_out.size() - 2] == '/';
    const std::uint64_t level = m_depth + 1;
    if (!selfClosing) m_depth = level;
    if (level > kAttributeLevels) return;
    RewriteStartTag(start, level, selfClosing);
    if (selfClosing) leave(level);
}

// Works in steps: split the tag into attributes, record its prefix declarations, choose what to
// keep while collecting the prefixes in use, then write the tag anew. At the root, <r:A
// xmlns:r="u" xmlns:z="v" n="1" id="2"> becomes <r:A xmlns:r="u" id="2">. The views taken here
// point into m_out, which must not change before the final replace.
void RuntimeInput::RewriteStartTag(std::size_t start, std::uint64_t level, bool selfClosing) {
    const std::string_view tag(m_out.data() + start, m_out.size() - start);
    const std::size_t end = tag.size() - (selfClosing ? 2 : 1);
    std::size_t i = 1;
    while (i < end && !IsSpace(tag[i])) ++i;
    const std::string_view name = tag.substr(1, i - 1);
    std::vector<Attribute>& attributes = m_attributes;
    attributes.clear();
    for (;;) {
        while (i < end && IsSpace(tag[i])) ++i;
        if (i >= end) break;
        const std::size_t nameStart = i;
        while (i < end && !IsSpace(tag[i]) && tag[i] != '=') ++i;
        const std::size_t nameEnd = i;
        while (i < end && IsSpace(tag[i])) ++i;
        if (i >= end || tag[i] != '=') return;  // not the form of a well-formed tag: left as it is
        const std::size_t equals = i++;
        while (i < end && IsSpace(tag[i])) ++i;
        if (i >= end || (tag[i] != '"' && tag[i] != '\'')) return;
        const std::size_t close = tag.find(tag[i], i + 1);
        if (close == std::string_view::npos || close >= end) return;
        // For a = "v" the four views are: a, the whole of it, = "v", and v. The binding keeps its
        // '=' and quotes so that it can be written after any prefix unchanged.
        attributes.push_back({tag.substr(nameStart, nameEnd - nameStart), tag.substr(nameStart, close + 1 - nameStart),
                              tag.substr(equals, close + 1 - equals), tag.substr(i + 1, close - i - 1)});
        i = close + 1;
    }
    // A prefixed name needs the rewrite even without attributes: an ancestor may have declared the
    // prefix, and that declaration may have been left out there.
    if (attributes.empty() && PrefixOf(name).empty()) return;  // nothing to change

    m_bindings.reserve(m_bindings.size() + attributes.size());
    // All declarations are recorded before any prefix is looked up, since in XML they hold for the
    // element's own name and for attributes that stand before them. The binding is copied into a
    // string because child tags need it after these bytes have left m_out.
    for (const Attribute& attribute : attributes) {
        if (attribute.name.substr(0, 6) != "xmlns:") continue;
        std::string prefix(attribute.name.substr(6));
        m_bindings[prefix].emplace_back(attribute.binding);
        m_declared[level].push_back(std::move(prefix));
    }
    // Gives the innermost binding, or null for a prefix nothing in scope declares; such a prefix
    // is written without a declaration.
    auto bound = [this](std::string_view prefix) -> const std::string* {
        if (prefix.empty()) return nullptr;
        auto found = m_bindings.find(std::string(prefix));
        return found == m_bindings.end() ? nullptr : &found->second.back();
    };

    std::vector<std::string_view> used;
    auto use = [&used](std::string_view qualified) {
        const std::string_view prefix = PrefixOf(qualified);
        if (!prefix.empty() && std::find(used.begin(), used.end(), prefix) == used.end()) used.push_back(prefix);
    };
    use(name);
    std::string kept;
    for (const Attribute& attribute : attributes) {
        const std::string_view prefix = PrefixOf(attribute.name);
        if (attribute.name == "xmlns") {
            // the default namespace: one per element, kept where it stands
        } else if (prefix == "xmlns" || !IsRuntimeAttribute(LocalOf(attribute.name))) {
            continue;  // not acted on
        } else {
            use(attribute.name);
            if (NamesAType(LocalOf(attribute.name))) {
                // Without this, the value " xsd:int" would yield the prefix " xsd", which matches
                // no binding.
                std::string_view value = attribute.value;
                while (!value.empty() && IsSpace(value.front())) value.remove_prefix(1);
                use(value);
            }
        }
        kept += ' ';
        kept += attribute.text;
    }

    // The new tag is built apart from m_out because the name, the prefixes and the bindings'
    // sources are still read while it is written.
    std::string& out = m_rewritten;
    out.assign(1, '<');
    out += name;
    for (std::string_view prefix : used) {
        if (const std::string* pBinding = bound(prefix)) {
            out += " xmlns:";
            out += prefix;
            out += *pBinding;
        }
    }
    out += kept;
    out += selfClosing ? "/>" : ">";
    m_out.replace(start, std::string::npos, out);
}

// m_referenceLength counts every character read, '&' included, while m_reference stops growing
// early. The length therefore also tells which position the byte is at: 1 expects '#', 2 allows
// the 'x'.
void RuntimeInput::ReferenceByte(char c) {
    if (m_referenceLength == 1) {  // after '&': only "&#" is a character reference
        if (c != '#') {
            // The flag is cleared before the byte is handed back, or Byte would send it straight
            // here again. References by name, such as "&amp;", leave this way and pass as ordinary
            // bytes.
            m_inReference = false;
            m_out.push_back('&');
            return Byte(c);
        }
        m_hex = false;
        m_value = 0;
    } else if (m_referenceLength == 2 && c == 'x') {
        m_hex = true;
    } else if (c == ';') {
        return EndReference();
    } else {
        int digit = DigitValue(c, m_hex);
        if (digit < 0) {  // not a reference after all (only where the text is cut or malformed)
            m_inReference = false;
            m_out += m_reference;
            return Byte(c);
        }
        // Capping after each digit keeps the sum within 32 bits: the largest step is 0x110000 * 16
        // + 15.
        m_value = m_value * (m_hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
        if (m_value > kBeyondCharacters) m_value = kBeyondCharacters;
    }
    // At most seven characters are stored, '&' and six more, however many leading zeros the text
    // has; the value goes on being summed.
    if (m_reference.size() <= kRuntimeReferenceChars) m_reference.push_back(c);
    ++m_referenceLength;
}

void RuntimeInput::EndReference() {
    m_inReference = false;
    // "&#x0041;" has six characters between '&' and ';' and passes unchanged. "&#x000041;" has
    // eight and is written as "&#x41;".
    if (m_referenceLength - 1 <= kRuntimeReferenceChars) {
        m_out += m_reference;
        m_out.push_back(';');
        return;
    }
    // A character below 0x80 stays a reference, because '<', '&' or a quote written as itself
    // would become markup.
    if (m_value < 0x80) {
        static const char kHex[] = "0123456789ABCDEF";
        const char form[] = {'&', '#', 'x', kHex[m_value >> 4], kHex[m_value & 0xF], ';'};
        m_out.append(form, sizeof form);
    } else if (m_value < kBeyondCharacters) {
        AppendUtf8(m_out, m_value);
    } else {
        m_out.push_back('?');  // no character: never in well-formed text
    }
}

}  // namespace zelvsc
