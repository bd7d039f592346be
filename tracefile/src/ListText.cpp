#include "tracefile/ListText.h"

#include <algorithm>
#include <cstring>

#include "OutputForm.h"
#include "OutputText.h"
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

// Room for the runtime's text of list, so that the output text is allocated
// once: the root, and per record its tags and numbers plus its strings (a
// byte outside ASCII takes six, the rest of the bytes one). Only a guess: the
// text grows past it if it must.
std::size_t ExpectedRuntimeSize(const Zelnora1__DataInfoList& list) {
    std::size_t size = 512;
    for (const Zelnora1__DataInfoType* pInfo : list.DataInfo) {
        size += 128;
        if (pInfo) size += pInfo->Data.size() + pInfo->Description.size() * 2;
    }
    return size;
}

// The put operation into a new stream context, and its text in the given form
// straight from the runtime's output.
std::optional<std::string> WriteList(const Zelnora1__DataInfoList& list, TextForm form) {
    CSoapFile file;
    struct soap* pContext = file.CreateStreamContext();
    if (!pContext) return std::nullopt;
    std::optional<std::string> text;
    OutputText* pRaw = OutputTextOf(pContext);
    if (!pRaw) {
        file.FreeStreamContext(pContext);
        return std::nullopt;
    }
    // Without the room the text grows as it is written, or the write fails.
    (void)pRaw->Reserve(ExpectedRuntimeSize(list));
    if (soap_begin_send(pContext) == SOAP_OK && list.soap_put(pContext, kRootName, nullptr) == SOAP_OK &&
        soap_end_send(pContext) == SOAP_OK) {
        text = ListTextFromRuntimeOutput(UpToFirstNul(pRaw->Written()), form);
    }
    file.FreeStreamContext(pContext);
    return text;
}

}  // namespace

std::optional<std::string> WriteListText(const Zelnora1__DataInfoList& list) {
    return WriteList(list, TextForm::kText);
}

std::optional<std::string> WriteListFileForm(const Zelnora1__DataInfoList& list) {
    return WriteList(list, TextForm::kFile);
}

std::string ToFileForm(std::string_view text) {
    if (text.empty()) return {};
    std::string out;
    out.reserve(text.size() + 2);
    const char* p = text.data();
    const char* end = p + text.size();
    while (const void* pLf = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
        const char* lf = static_cast<const char*>(pLf);
        out.append(p, static_cast<std::size_t>(lf - p));
        out.append("\r\n");
        p = lf + 1;
    }
    out.append(p, static_cast<std::size_t>(end - p));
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
