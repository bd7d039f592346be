// Input of the gSOAP code generator (soapcpp2), not a C++ header: it declares
// the two serialisable classes of a command list. The build generates their
// serialisers from it.
//
// Element names are unqualified; the namespace of the "Zelnora1" prefix only
// appears in the root's declarations. The numbers use a serialiser of our own
// (NumberSerializer.cpp) so that empty content reads as 0.

// gsoap Zelnora1 schema namespace: http://www.zelnora.com/2000/DataType
// gsoap Zelnora1 schema form: unqualified

#include <string>
#include <vector>

template <class T>
class std::vector;

extern typedef unsigned int xsd__unsignedInt;

// One command record: identifier, type, data bytes as hex text, description
// in the ANSI code page.
class Zelnora1__DataInfoType {
public:
    xsd__unsignedInt CmdId;
    xsd__unsignedInt DataType;
    std::string Data;
    std::string Description;
    struct soap* soap;
};

// The records of a command list, in list order.
class Zelnora1__DataInfoList {
public:
    std::vector<Zelnora1__DataInfoType*> DataInfo;
    struct soap* soap;
};
