// A stand-in for a gSOAP that reads differently from 2.8.124, preloaded over
// the runtime (LD_PRELOAD) to show that the read-rules table notices.
// ZELVSC_GSOAP_VARIANT chooses the difference:
//   minus-zero      a minus sign is a fault before any number, 0 included
//                   (2.8.124 refuses it only before a value that is not 0);
//   prefixed-names  a prefixed name in the text never matches an unprefixed
//                   name of the schema (2.8.124 ignores prefixes under
//                   SOAP_XML_IGNORENS).
// Anything else leaves the runtime as it is. (stdsoap2.h lies in the system
// include folder; the library needs nothing linked.)

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "stdsoap2.h"

namespace {

bool Variant(const char* name) {
    const char* chosen = std::getenv("ZELVSC_GSOAP_VARIANT");
    return chosen && std::strcmp(chosen, name) == 0;
}

template <typename F>
F Next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

int soap_s2unsignedInt(struct soap* soap, const char* s, unsigned int* p) {
    static auto next = Next<int (*)(struct soap*, const char*, unsigned int*)>("soap_s2unsignedInt");
    if (Variant("minus-zero") && s) {
        const char* at = s;
        while (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n') ++at;
        if (*at == '-') return soap->error = SOAP_TYPE;
    }
    return next(soap, s, p);
}

int soap_match_tag(struct soap* soap, const char* tag1, const char* tag2) {
    static auto next = Next<int (*)(struct soap*, const char*, const char*)>("soap_match_tag");
    if (Variant("prefixed-names") && tag1 && tag2 && *tag2 && std::strchr(tag1, ':') && !std::strchr(tag2, ':'))
        return SOAP_TAG_MISMATCH;
    return next(soap, tag1, tag2);
}
