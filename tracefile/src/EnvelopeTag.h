#pragma once
// Reading matches element names on their local part (SOAP_XML_IGNORENS). In
// that mode the runtime's test for an element of the SOAP envelope, which
// makes such an element a fault where the reader would skip it, would match
// every prefixed element. The generated serialisers call this function in
// place of soap_match_tag (see DataInfoSerializers.cpp), and it answers that
// test from the namespace the text binds to the element's prefix.

struct soap;

namespace zelvsc {

// As soap_match_tag, except for the envelope test (pattern "SOAP-ENV:"): that
// matches only a direct child of the root whose prefix the text binds to the
// SOAP 1.1 envelope namespace name.
int MatchTagBoundNamespace(struct soap* pContext, const char* pTag, const char* pPattern);

}  // namespace zelvsc
