#pragma once
// Writing and reading a whole command list through CSoapFile, as the file and
// clipboard commands do it. Each call makes its own context and frees it
// before it returns.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tracefile/DataInfo.h"

namespace zelvsc {

// Called with the records read, in the order of the text. They belong to the
// reading context: convert them before returning.
using DataInfoVisitor = std::function<void(const Zelnora1__DataInfoList&)>;

// The command-list text of list: the XML declaration, one line feed, the
// root "ListCmd" on one line. std::nullopt when no context could be made or
// the runtime failed.
std::optional<std::string> WriteListText(const Zelnora1__DataInfoList& list);

// The file form of the command-list text of list, byte for byte
// ToFileForm(*WriteListText(list)), made from the runtime's output in one
// pass. std::nullopt as for WriteListText.
std::optional<std::string> WriteListFileForm(const Zelnora1__DataInfoList& list);

// The file form of a text: each line feed stored as carriage return plus line
// feed (the text has exactly one, after the declaration).
std::string ToFileForm(std::string_view text);

// A place in a text: line and column, each counted from 1, a column in
// characters.
struct TextPosition {
    std::uint64_t line = 0;
    std::uint64_t column = 0;
};

// Reads a list from the file at path and hands the records read to visit,
// also when the text ended in a fault (the records before it; a text that is
// not well-formed XML has its fault where it first stops being so). false, without
// calling visit, when the file cannot be opened. With pFault given, it
// receives where the text stops being well-formed XML, or std::nullopt when
// it is well-formed throughout.
bool ReadListFile(const std::string& path, const DataInfoVisitor& visit, std::optional<TextPosition>* pFault = nullptr);

// Reads a list from clipboard text (up to its first NUL) and hands the
// records read to visit. false, without calling visit, when no context could
// be made.
bool ReadListText(std::string_view text, const DataInfoVisitor& visit);

// The two reading steps on a context that CSoapFile made: for a file, the
// list's in operation and then the trailing independent elements; for text,
// the list's get operation. The list keeps what was read, whatever the
// outcome. A record written as a SOAP 1.1 reference (with an id or href
// attribute) is left out: the runtime would leave an empty entry for it.
// Each first passes over the input (the file from its current place, the
// input stream from its current position) to find where it stops being
// well-formed XML, goes back, and lets the runtime read only the text before
// that point: the records whose end lies before it are read, nothing after.
// pFault, when given, receives that point's place as ReadListFile gives it.
void ReadListFromFileContext(struct soap* pContext, Zelnora1__DataInfoList& list,
                             std::optional<TextPosition>* pFault = nullptr);
void ReadListFromStreamContext(struct soap* pContext, Zelnora1__DataInfoList& list);

}  // namespace zelvsc
