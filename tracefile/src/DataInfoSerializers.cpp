// Compiles the serialisers that soapcpp2 generated, with one substitution:
// their calls of soap_match_tag go to MatchTagBoundNamespace, which decides
// the envelope test from the text's own namespace bindings.

#include "stdsoap2.h"

#include "EnvelopeTag.h"

#define soap_match_tag zelvsc::MatchTagBoundNamespace
#include "Zelnora1C.cpp"
