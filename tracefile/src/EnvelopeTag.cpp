#include "EnvelopeTag.h"

#include <cstring>

#include "stdsoap2.h"
#include "tracefile/CSoapFile.h"

namespace zelvsc {

int MatchTagBoundNamespace(struct soap* pContext, const char* pTag, const char* pPattern) {
    if (!pPattern || std::strcmp(pPattern, "SOAP-ENV:") != 0) return soap_match_tag(pContext, pTag, pPattern);
    if (!pTag || !std::strchr(pTag, ':')) return SOAP_TAG_MISMATCH;
    // The level is the parent's depth: 1 is the root. Inside a record, and
    // after the root, an element of another name is skipped whatever its
    // namespace.
    if (pContext->level != 1) return SOAP_TAG_MISMATCH;
    const char* pBound = soap_current_namespace_tag(pContext, pTag);
    return pBound && std::strcmp(pBound, kSoapEnvelopeNamespace) == 0 ? SOAP_OK : SOAP_TAG_MISMATCH;
}

}  // namespace zelvsc
