// libFuzzer target of the command-list reader. Each input is read as
// clipboard text and as a file, which must give the same records; every
// record read is converted to a command record, and the records read are
// written and read again, which must give them back unchanged.
//
// Differential check: libxml2's SAX2 parser (a second, independent XML
// parser: the reader checks with expat) reads the same bytes, and a model of
// the reading rules on its events says which records the reader may keep:
// exactly the records whose end lies before the first well-formedness error
// libxml2 reports, less those the reading rules leave out or stop at. Where
// the model cannot tell what the runtime does (an attribute it might act on,
// markup inside a number, a number form strtoul might take), it gives a range
// from that point on instead of an exact count.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <cctype>
#include <cstring>
#include <optional>
#include <string_view>

#include "tracefile/ListText.h"
#include "util/CUtil.h"

namespace {

struct Plain {
    unsigned cmdId, dataType;
    std::string data, description;
    bool operator==(const Plain&) const = default;
};

// A text field of the written form ends at its first NUL.
std::string UpToNul(const std::string& s) { return s.substr(0, s.find('\0')); }

std::vector<Plain> Collect(const Zelnora1__DataInfoList& list) {
    CUtil util;
    std::vector<Plain> out;
    for (const auto* p : list.DataInfo) {
        std::unique_ptr<CommandRecord> record(util.FromDataInfo(p));
        if (!record) std::abort();
        out.push_back({p->CmdId, p->DataType, UpToNul(p->Data), UpToNul(p->Description)});
    }
    return out;
}

void CheckRewrite(const std::vector<Plain>& records) {
    std::vector<std::unique_ptr<Zelnora1__DataInfoType>> owned;
    Zelnora1__DataInfoList list;
    for (const Plain& r : records) {
        owned.push_back(std::make_unique<Zelnora1__DataInfoType>());
        owned.back()->CmdId = r.cmdId;
        owned.back()->DataType = r.dataType;
        owned.back()->Data = r.data;
        owned.back()->Description = r.description;
        list.DataInfo.push_back(owned.back().get());
    }
    auto text = zelvsc::WriteListText(list);
    if (!text) std::abort();
    std::vector<Plain> again;
    zelvsc::ReadListText(*text, [&](const Zelnora1__DataInfoList& in) { again = Collect(in); });
    if (!(again == records)) std::abort();
}

// The reading rules on libxml2's events.
class Model {
public:
    // The reader's one limit on attributes: at the root, a record or a field,
    // more than this many attributes of the runtime's names with a prefix are
    // a fault at the start tag.
    static constexpr int kMaxPrefixedRuntimeAttributes = 64;

    std::size_t lower = 0;        // the reader keeps at least this many records
    std::size_t upper = 0;        // and at most this many
    std::vector<Plain> known;     // the first `lower` records, as they must read
    std::vector<bool> knownData;  // whether Data / Description of known[i] can be compared
    std::vector<bool> knownDescription;

    void Run(std::string_view text) {
        std::string checked(text);
        // The reader takes raw control bytes for ordinary characters of text.
        for (char& c : checked)
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\0') c = '~';
        xmlSAXHandler sax{};
        sax.initialized = XML_SAX2_MAGIC;
        sax.startElementNs = &StartElement;
        sax.endElementNs = &EndElement;
        sax.characters = &Characters;
        sax.cdataBlock = &Cdata;
        sax.comment = &Markup;
        sax.processingInstruction = &Instruction;
        sax.getEntity = &GetEntity;
        sax.entityDecl = &EntityDecl;
        sax.serror = &Error;
        m_ctxt = xmlCreatePushParserCtxt(&sax, this, nullptr, 0, nullptr);
        if (!m_ctxt) std::abort();
        // The name characters of XML 1.0's fourth edition, as expat has them.
        xmlCtxtUseOptions(m_ctxt, XML_PARSE_HUGE | XML_PARSE_NONET | XML_PARSE_IGNORE_ENC | XML_PARSE_NOERROR |
                                      XML_PARSE_NOWARNING | XML_PARSE_OLD10);
        xmlParseChunk(m_ctxt, checked.data(), static_cast<int>(checked.size()), 1);
        if (m_ctxt->myDoc) xmlFreeDoc(m_ctxt->myDoc);  // made for an entity declaration
        xmlFreeParserCtxt(m_ctxt);
    }

private:
    enum class Field { kNone, kCmdId, kDataType, kData, kDescription };

    static Model& Of(void* p) { return *static_cast<Model*>(p); }

    // The reader stops here whatever it did before.
    void Stop() {
        if (!m_stopped) xmlStopParser(m_ctxt);
        m_stopped = true;
    }
    // From here on the model only bounds what the reader keeps.
    void Unsure() { m_certain = false; }

    // The local names of the attributes the runtime acts on (SOAP, SOAP
    // encoding, schema instance and a few more); it ignores all others.
    static bool RuntimeName(const xmlChar* localname) {
        static const char* const kNames[] = {
            "actor",    "arraySize", "arrayType",      "encodingStyle", "href", "Id",
            "id",       "itemType",  "mustUnderstand", "nil",           "null", "offset",
            "position", "ref",       "required",       "role",          "root", "type"};
        for (const char* name : kNames)
            if (std::strcmp(reinterpret_cast<const char*>(localname), name) == 0) return true;
        return false;
    }

    static void StartElement(void* p, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri, int,
                             const xmlChar**, int nAttributes, int, const xmlChar** attributes) {
        Model& m = Of(p);
        if (m.m_stopped) return;
        // Attributes (localname, prefix, URI, value, end) the runtime may act
        // on; any number of others play no part.
        bool runtimeAttributes = false;
        int prefixed = 0;
        for (int i = 0; i < nAttributes; ++i) {
            const xmlChar* const* a = attributes + 5 * i;
            if (!RuntimeName(a[0])) continue;
            runtimeAttributes = true;
            if (a[1]) ++prefixed;
        }
        if (m.m_depth < 3 && prefixed > kMaxPrefixedRuntimeAttributes) return m.Stop();
        // A name libxml2 cannot split at a colon comes whole: the runtime
        // matches the part after a colon.
        std::string_view name = reinterpret_cast<const char*>(localname);
        if (const std::size_t colon = name.rfind(':'); colon != std::string_view::npos) {
            m.Unsure();
            name.remove_prefix(colon + 1);
        }
        ++m.m_depth;
        if (m.m_depth == 1) {
            if (name != "ListCmd") m.Stop();
            // A root that is a SOAP reference (href) is left out with all it
            // holds; the runtime's attributes there are not modelled.
            else if (runtimeAttributes) m.Unsure();
            return;
        }
        if (m.m_depth == 2) {
            if (name == "DataInfo") {
                m.m_record = Plain{};
                m.m_inRecord = true;
                m.m_seen = {};
                m.m_dataOk = m.m_descriptionOk = true;
                // id, href (a SOAP reference, left out when it is one) and
                // the runtime's other attributes: not modelled.
                if (runtimeAttributes) m.Unsure();
            } else if (prefix && uri && std::strcmp(reinterpret_cast<const char*>(uri), kEnvelope) == 0) {
                m.Stop();
            }
            return;
        }
        if (!m.m_inRecord) return;
        if (m.m_depth == 3) {
            m.m_field = Field::kNone;
            int index = name == "CmdId"         ? 0
                        : name == "DataType"    ? 1
                        : name == "Data"        ? 2
                        : name == "Description" ? 3
                                                : -1;
            if (index >= 0 && !m.m_seen[index]) {
                m.m_seen[index] = true;
                m.m_field = static_cast<Field>(index + 1);
                m.m_text.clear();
                if (runtimeAttributes) m.Unsure();
            }
            return;
        }
        m.NestedMarkup();
    }

    // Markup inside a field: the runtime takes it for text, but its count of
    // levels there is its own ("/>" in text ends a level), so what it reads
    // from here on may differ.
    void NestedMarkup() {
        if (!m_inRecord || m_depth < 3 || m_field == Field::kNone) return;
        Unsure();
        if (m_field == Field::kData) m_dataOk = false;
        if (m_field == Field::kDescription) m_descriptionOk = false;
    }

    static void EndElement(void* p, const xmlChar* localname, const xmlChar*, const xmlChar*) {
        Model& m = Of(p);
        if (m.m_stopped) return;
        // Once the runtime may be out of step (text beside a record's
        // fields), it may also end a record at a nested DataInfo's end.
        std::string_view name = reinterpret_cast<const char*>(localname);
        if (const std::size_t colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
        if (!m.m_certain && m.m_depth > 2 && name == "DataInfo") ++m.upper;
        if (m.m_depth == 3 && m.m_inRecord && m.m_field != Field::kNone) m.EndField();
        if (m.m_depth == 2 && m.m_inRecord) {
            m.m_inRecord = false;
            ++m.upper;
            if (m.m_certain) {
                m.lower = m.upper;
                m.known.push_back(m.m_record);
                m.knownData.push_back(m.m_dataOk);
                m.knownDescription.push_back(m.m_descriptionOk);
            }
        }
        if (m.m_depth == 1) m.Stop();  // the list is read; what follows plays no part
        --m.m_depth;
        if (m.m_depth == 2) m.m_field = Field::kNone;
    }

    void EndField() {
        if (m_field == Field::kCmdId || m_field == Field::kDataType) {
            std::string_view t = m_text;
            while (!t.empty() && std::strchr(" \t\r\n", t.front())) t.remove_prefix(1);
            while (!t.empty() && std::strchr(" \t\r\n", t.back())) t.remove_suffix(1);
            unsigned long long value = 0;
            bool digits = t.size() <= 10;
            for (char c : t) {
                if (c < '0' || c > '9') digits = false;
                else value = value * 10 + static_cast<unsigned>(c - '0');
            }
            if (digits && value <= 0xFFFFFFFFull) {
                (m_field == Field::kCmdId ? m_record.cmdId : m_record.dataType) = static_cast<unsigned>(value);
            } else if (!m_certain || t.empty() || t.front() == '+' ||
                       (t.front() >= '0' && t.front() <= '9' && t.find_first_not_of("0123456789") == t.npos)) {
                Unsure();  // a reference, '+' or leading zeros: left to the runtime
            } else if (t.size() > 1 && t.front() == '-' && t.find_first_not_of('0', 1) == t.npos) {
                // Minus zero is 0: the runtime refuses a minus sign only before a value that is not 0.
                if (t.size() <= 11) (m_field == Field::kCmdId ? m_record.cmdId : m_record.dataType) = 0;
                else Unsure();  // many leading zeros: left to the runtime, as above
            } else if (t.find('~') != t.npos) {
                Unsure();  // perhaps a raw control byte, which the runtime may take for a blank
            } else {
                Stop();  // a bad number
            }
        } else {
            std::string bytes = LowBytes(m_text);
            (m_field == Field::kData ? m_record.data : m_record.description) = bytes;
        }
        m_field = Field::kNone;
    }

    // Each character of the UTF-8 text as the low 8 bits of its code.
    static std::string LowBytes(const std::string& utf8) {
        std::string out;
        for (std::size_t i = 0; i < utf8.size();) {
            unsigned char c = static_cast<unsigned char>(utf8[i]);
            int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            unsigned code = n == 1 ? c : c & (0x7F >> n);
            for (int k = 1; k < n && i + k < utf8.size(); ++k) code = (code << 6) | (utf8[i + k] & 0x3F);
            out.push_back(static_cast<char>(code & 0xFF));
            i += static_cast<std::size_t>(n);
        }
        return out;
    }

    static void Characters(void* p, const xmlChar* ch, int len) {
        Model& m = Of(p);
        if (m.m_stopped) return;
        // Text beside the records or beside a record's fields: the runtime
        // stops or skips there.
        // A reference to a blank is not blank to the runtime: libxml2 hands
        // a reference on its own, when its input stands right after the ';'.
        if (m.m_depth == 1 || (m.m_depth == 2 && m.m_inRecord)) {
            const xmlParserInputPtr in = m.m_ctxt->input;
            const bool reference = in && in->cur > in->base && in->cur[-1] == ';';
            if (reference || std::string_view(reinterpret_cast<const char*>(ch), static_cast<std::size_t>(len))
                                     .find_first_not_of(" \t\r\n") != std::string_view::npos)
                m.Unsure();
        }
        if (!m.m_inRecord || m.m_depth != 3 || m.m_field == Field::kNone) return;
        m.m_text.append(reinterpret_cast<const char*>(ch), static_cast<std::size_t>(len));
    }
    static void Cdata(void* p, const xmlChar* ch, int len) {
        Model& m = Of(p);
        if (m.m_field == Field::kCmdId || m.m_field == Field::kDataType) m.Unsure();
        Characters(p, ch, len);
    }
    static void Markup(void* p, const xmlChar*) { Of(p).NestedMarkup(); }
    static void Instruction(void* p, const xmlChar*, const xmlChar*) { Of(p).NestedMarkup(); }

    // Only the predefined entities are known (libxml2 asks for no other):
    // any other reference is a fault, as is an entity declaration.
    static xmlEntityPtr GetEntity(void* p, const xmlChar*) {
        Of(p).Stop();
        return nullptr;
    }
    static void EntityDecl(void* p, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) { Of(p).Stop(); }

    static void Error(void* p, xmlErrorPtr error) {
        if (error && error->level == XML_ERR_FATAL) Of(p).Stop();
    }

    static constexpr const char* kEnvelope = "http://schemas.xmlsoap.org/soap/envelope/";

    xmlParserCtxtPtr m_ctxt = nullptr;
    bool m_stopped = false;
    bool m_certain = true;
    int m_depth = 0;
    bool m_inRecord = false;
    std::array<bool, 4> m_seen{};
    Field m_field = Field::kNone;
    std::string m_text;
    Plain m_record;
    bool m_dataOk = true, m_descriptionOk = true;
};

// As the two parsers read line ends and control bytes, for comparing text.
std::string Comparable(std::string s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\r') {
            out.push_back('\n');
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else if (c < 0x20 && c != '\t' && c != '\n') {
            out.push_back('~');
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// Inputs where libxml2 would take another encoding than UTF-8 from the first
// bytes, or would add attributes from a document type declaration that the
// runtime never sees: no comparison.
bool Comparable(std::string_view text) {
    static const std::string_view kOther[] = {std::string_view("\0", 1), "\xFE\xFF", "\xFF\xFE",
                                              std::string_view("<\0", 2), "\x4C\x6F\xA7\x94"};
    for (std::string_view sig : kOther)
        if (text.substr(0, sig.size()) == sig) return false;
    if (text.find("<!ATTLIST") != std::string_view::npos) return false;
    // A name that is not a namespace-qualified name ("a:b:c", "a:-b"): libxml2
    // stops at some, expat (which does not check namespaces) takes them all.
    bool inTag = false;
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (inTag) {
            if (c == '"' || c == '\'') quote = c;
            else if (c == '>') inTag = false;
            else if (c == ':' && (i + 1 == text.size() ||
                                  !(std::isalpha(static_cast<unsigned char>(text[i + 1])) || text[i + 1] == '_')))
                return false;
        } else if (c == '<') {
            inTag = true;
        }
    }
    // expat takes any version number in the declaration, libxml2 (with the
    // fourth edition's rules) only 1.0.
    std::string_view head = text.substr(0, text.find("?>"));
    if (head.substr(0, 3) == "\xEF\xBB\xBF") head.remove_prefix(3);
    if (head.substr(0, 5) == "<?xml") {
        std::size_t at = head.find("version");
        if (at != std::string_view::npos) {
            at = head.find_first_of("\"'", at);
            if (at == std::string_view::npos || head.substr(at, 5) != std::string(1, head[at]) + "1.0" + head[at])
                return false;
        }
    }
    return true;
}

void CheckAgainstLibxml2(std::string_view text, const std::vector<Plain>& records) {
    if (!Comparable(text)) return;
    Model model;
    model.Run(text);
    if (records.size() < model.lower || records.size() > model.upper) std::abort();
    for (std::size_t i = 0; i < model.lower; ++i) {
        const Plain& want = model.known[i];
        const Plain& got = records[i];
        if (got.cmdId != want.cmdId || got.dataType != want.dataType) std::abort();
        if (model.knownData[i] && Comparable(got.data) != Comparable(UpToNul(want.data))) std::abort();
        if (model.knownDescription[i] && Comparable(got.description) != Comparable(UpToNul(want.description)))
            std::abort();
    }
}

int MemoryFile() {
    static int fd = memfd_create("fuzz-input", 0);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);

    std::vector<Plain> fromText;
    zelvsc::ReadListText(text, [&](const Zelnora1__DataInfoList& list) { fromText = Collect(list); });
    CheckRewrite(fromText);
    // Paste reads up to the first NUL; there Open meets a fault.
    CheckAgainstLibxml2(std::string_view(text).substr(0, text.find('\0')), fromText);

    int fd = MemoryFile();
    if (fd >= 0 && ftruncate(fd, 0) == 0 && pwrite(fd, data, size, 0) == static_cast<ssize_t>(size)) {
        std::string path = "/proc/self/fd/" + std::to_string(fd);
        std::vector<Plain> fromFile;
        zelvsc::ReadListFile(path, [&](const Zelnora1__DataInfoList& list) { fromFile = Collect(list); });
        if (!(fromFile == fromText)) std::abort();  // Open and Paste of the same bytes agree
    }
    return 0;
}
