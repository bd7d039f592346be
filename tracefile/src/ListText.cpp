#include "tracefile/ListText.h"

#include <algorithm>

#include "Zelnora1H.h"
#include "tracefile/CSoapFile.h"

namespace zelvsc {

namespace {

constexpr const char* kRootName = "ListCmd";

// In SOAP 1.1 a record with an id or href attribute is a reference: the
// runtime leaves an empty entry in its place and fills it in when it resolves
// the references, which it does when a message ends. That is safe only after
// a complete read: after a fault the runtime may still hold the place of the
// record it was reading, past the end of the list. So references are resolved
// when the text was read without a fault, and entries left empty are dropped.
void FinishList(struct soap* pContext, Zelnora1__DataInfoList& list, bool complete) {
    if (complete) (void)soap_resolve(pContext);
    auto& entries = list.DataInfo;
    entries.erase(std::remove(entries.begin(), entries.end(), nullptr), entries.end());
}

}  // namespace

std::optional<std::string> WriteListText(const Zelnora1__DataInfoList& list) {
    CSoapFile file;
    struct soap* pContext = file.CreateStreamContext();
    if (!pContext) return std::nullopt;
    std::optional<std::string> text;
    if (soap_begin_send(pContext) == SOAP_OK && list.soap_put(pContext, kRootName, nullptr) == SOAP_OK &&
        soap_end_send(pContext) == SOAP_OK)
        text = file.GetOutputText(pContext);
    file.FreeStreamContext(pContext);
    return text;
}

std::string ToFileForm(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (char c : text) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

void ReadListFromFileContext(struct soap* pContext, Zelnora1__DataInfoList& list) {
    if (!pContext) return;
    bool complete = list.soap_in(pContext, kRootName, nullptr) && soap_getindependent(pContext) == SOAP_OK;
    FinishList(pContext, list, complete);
}

void ReadListFromStreamContext(struct soap* pContext, Zelnora1__DataInfoList& list) {
    if (!pContext) return;
    bool complete = list.soap_get(pContext, kRootName, nullptr) != nullptr;
    FinishList(pContext, list, complete);
}

bool ReadListFile(const std::string& path, const DataInfoVisitor& visit) {
    CSoapFile file;
    struct soap* pContext = file.OpenFileContext(path);
    if (!pContext) return false;
    Zelnora1__DataInfoList list;
    ReadListFromFileContext(pContext, list);
    visit(list);
    file.FreeFileContext(pContext);
    return true;
}

bool ReadListText(std::string_view text, const DataInfoVisitor& visit) {
    CSoapFile file;
    struct soap* pContext = file.CreateStreamContext();
    if (!pContext) return false;
    std::size_t nul = text.find('\0');
    file.SetInputText(std::string(text.substr(0, nul)), pContext);
    Zelnora1__DataInfoList list;
    ReadListFromStreamContext(pContext, list);
    visit(list);
    file.FreeStreamContext(pContext);
    return true;
}

}  // namespace zelvsc
