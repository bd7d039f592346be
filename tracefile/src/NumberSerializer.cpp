// The serialiser of xsd__unsignedInt (CmdId, DataType), declared "extern" in
// the schema so that soapcpp2 leaves it to us. It writes what the runtime's
// own unsignedInt writes; reading differs in one point only: empty content
// (also an empty element) is 0, where the runtime reports a fault.

#include "Zelnora1H.h"

SOAP_FMAC1 void SOAP_FMAC2 soap_default_xsd__unsignedInt(struct soap*, unsigned int* pValue) { *pValue = 0; }

SOAP_FMAC3S const char* SOAP_FMAC4S soap_xsd__unsignedInt2s(struct soap* pContext, unsigned int value) {
    return soap_unsignedInt2s(pContext, value);
}

// The runtime's soap_outunsignedInt step by step, with the decimal digits made
// here: its conversion goes through snprintf, which costs more than the rest
// of the element.
SOAP_FMAC1 int SOAP_FMAC2 soap_out_xsd__unsignedInt(struct soap* pContext, const char* pTag, int id,
                                                    const unsigned int* pValue, const char* pType) {
    char digits[16];
    char* pFirst = digits + sizeof digits;
    *--pFirst = '\0';
    unsigned int value = *pValue;
    do {
        *--pFirst = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (soap_element_begin_out(pContext, pTag, soap_embedded_id(pContext, id, pValue, SOAP_TYPE_xsd__unsignedInt),
                               pType) ||
        soap_string_out(pContext, pFirst, 0))
        return pContext->error;
    return soap_element_end_out(pContext, pTag);
}

// The content with surrounding whitespace removed, read by the runtime's
// standard conversion; a character left after the number is a fault.
SOAP_FMAC3S int SOAP_FMAC4S soap_s2xsd__unsignedInt(struct soap* pContext, const char* pText, unsigned int* pValue) {
    if (pText && !*pText) {
        *pValue = 0;
        return SOAP_OK;
    }
    return soap_s2unsignedInt(pContext, pText, pValue);
}

SOAP_FMAC1 unsigned int* SOAP_FMAC2 soap_in_xsd__unsignedInt(struct soap* pContext, const char* pTag,
                                                             unsigned int* pValue, const char* /*pType*/) {
    if (soap_element_begin_in(pContext, pTag, 0, nullptr)) return nullptr;
    if (!pValue && !(pValue = static_cast<unsigned int*>(soap_malloc(pContext, sizeof *pValue)))) return nullptr;
    *pValue = 0;
    if (pContext->body) {
        const char* pText = soap_value(pContext);
        if (!pText || soap_s2xsd__unsignedInt(pContext, pText, pValue)) return nullptr;
        if (soap_element_end_in(pContext, pTag)) return nullptr;
    }
    return pValue;
}
