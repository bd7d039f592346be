#pragma once
// The serialisable forms of a command record (Zelnora1__DataInfoType) and of a
// command list (Zelnora1__DataInfoList). The classes and their serialisers are
// generated at build time by soapcpp2 from schema/DataInfo.gsoap.h.
//
// Objects a context creates while reading belong to that context and die with
// it; objects the program builds for writing belong to the program.

#include "Zelnora1Stub.h"
