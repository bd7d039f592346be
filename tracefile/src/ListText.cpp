#include "tracefile/ListText.h"

#include <algorithm>

#include "Zelnora1H.h"
#include "tracefile/CSoapFile.h"

namespace zelvsc {

namespace {

constexpr const char* kRootName = "ListCmd";

// In SOAP 1.1 a record with an id or href attribute is a reference: the
// runtime leaves an empty entry in its place, to be filled in when it resolves
// the references at the end of a message. Resolving is not safe here: on text
// that is cut or malformed the generated code can leave the place of a record
// it never stored, past the end of the list, and resolving writes there. Such
// entries stay empty and are dropped, so a record carrying id or href is not
// read; the manager never writes either attribute.
void FinishList(Zelnora1__DataInfoList& list) {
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
    std::size_t start = 0;
    for (std::size_t lf; (lf = text.find('\n', start)) != std::string_view::npos; start = lf + 1) {
        out.append(text.substr(start, lf - start));
        out.append("\r\n");
    }
    out.append(text.substr(start));
    return out;
}

void ReadListFromFileContext(struct soap* pContext, Zelnora1__DataInfoList& list) {
    if (!pContext) return;
    if (list.soap_in(pContext, kRootName, nullptr)) (void)soap_getindependent(pContext);
    FinishList(list);
}

void ReadListFromStreamContext(struct soap* pContext, Zelnora1__DataInfoList& list) {
    if (!pContext) return;
    (void)list.soap_get(pContext, kRootName, nullptr);
    FinishList(list);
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
