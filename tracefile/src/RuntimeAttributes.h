#pragma once
// What the runtime makes of attributes, shared by the well-formedness check
// and the input it is handed.

#include <cstdint>
#include <string_view>

namespace zelvsc {

// The levels whose start tags the runtime parses for attributes: the root,
// the records, the fields of a record. Deeper tags it reads as text (inside
// Data or Description) or skips, parsing no attribute.
constexpr std::uint64_t kAttributeLevels = 3;

// The local names of the attributes the runtime acts on (in the SOAP, SOAP
// encoding, schema instance, WSDL and WS-Security namespaces, or without a
// prefix: id, href, ref, and the others where the default namespace is one of
// those). The generated code of our types reads no attribute of its own.
inline bool IsRuntimeAttribute(std::string_view local) {
    static constexpr std::string_view kNames[] = {
        "actor", "arraySize", "arrayType", "encodingStyle", "href", "Id",       "id",   "itemType", "mustUnderstand",
        "nil",   "null",      "offset",    "position",      "ref",  "required", "role", "root",     "type"};
    for (std::string_view name : kNames)
        if (local == name) return true;
    return false;
}

// The runtime's time grows with the square of the attributes it parses on
// one element. The reader hands it only the default namespace declaration,
// the prefixes the tag uses and the attributes above; of those, the ones with
// a prefix are as many as the text holds (each under a prefix of its own,
// declared or not, which the runtime tells apart). An element at an attribute
// level with more than this many of them is a fault at its start tag. The
// program writes none.
constexpr int kMaxPrefixedRuntimeAttributes = 64;

}  // namespace zelvsc
