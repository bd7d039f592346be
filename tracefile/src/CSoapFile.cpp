#include "tracefile/CSoapFile.h"

#include <limits>
#include <new>
#include <sstream>

#include "OutputForm.h"
#include "platform/files.h"
#include "OutputText.h"
#include "tracefile/DataInfo.h"

const char kSoapEnvelopeNamespace[] = "http://schemas.xmlsoap.org/soap/envelope/";
const char kZelnora1Namespace[] = "http://www.zelnora.com/2000/DataType";

// The table every context uses (the runtime also picks it up by this name).
// No pattern for other envelope versions: only the SOAP 1.1 name is the
// envelope.
struct Namespace namespaces[] = {
    {"SOAP-ENV", kSoapEnvelopeNamespace, nullptr, nullptr},
    {"Zelnora1", kZelnora1Namespace, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

namespace {

// The runtime's defaults, with three settings for reading and one for writing:
// - element names match on their local part (the envelope check that the
//   runtime would then apply to every prefixed element is EnvelopeTag.cpp);
// - a list may hold any number of records (the default stops at 100,000);
// - the mode is set here because reading never starts with soap_begin_recv,
//   which would reset the SOAP version taken from the table;
// - output is a plain tree, so a record is never written as a reference.
struct soap* NewContext() {
    struct soap* pContext = soap_new();
    if (!pContext) return nullptr;
    soap_set_namespaces(pContext, namespaces);
    soap_set_imode(pContext, SOAP_XML_IGNORENS);
    soap_set_omode(pContext, SOAP_XML_TREE);
    pContext->mode |= SOAP_XML_IGNORENS;
    pContext->maxoccurs = std::numeric_limits<std::size_t>::max();
    return pContext;
}

void ReleaseContext(struct soap* pContext) {
    soap_destroy(pContext);
    soap_end(pContext);
    soap_free(pContext);  // also soap_done: releases the context's resources
}

}  // namespace

CSoapFile::~CSoapFile() = default;

struct soap* CSoapFile::CreateStreamContext() {
    struct soap* pContext = NewContext();
    if (!pContext) return nullptr;
    pContext->is = new (std::nothrow) std::istringstream();
    if (!pContext->is || !zelvsc::AttachOutputText(pContext)) {
        FreeStreamContext(pContext);
        return nullptr;
    }
    return pContext;
}

std::string CSoapFile::GetOutputText(struct soap* pContext) {
    if (!pContext || !pContext->os) return {};
    const zelvsc::OutputText* pRaw = zelvsc::OutputTextOf(pContext);
    if (!pRaw) return {};
    return zelvsc::ListTextFromRuntimeOutput(zelvsc::UpToFirstNul(pRaw->Written()));
}

void CSoapFile::SetInputText(std::string text, struct soap* pContext) {
    if (!pContext || !pContext->is) return;
    delete pContext->is;
    pContext->is = new std::istringstream(std::move(text));
}

// Only a regular file is read (see OpenRegularFile).
static std::FILE* OpenRegularStream(const std::string& path) {
    zelvsc::RegularFile file = zelvsc::OpenRegularFile(path);
    if (!file) return nullptr;
    std::FILE* pFile = ::fdopen(file.fd.Get(), "rb");
    if (pFile) file.fd.Release();
    return pFile;
}

struct soap* CSoapFile::OpenFileContext(std::string path) {
    std::FILE* pFile = OpenRegularStream(path);
    if (!pFile) return nullptr;
    long size = -1;
    if (std::fseek(pFile, 0, SEEK_END) == 0) size = std::ftell(pFile);
    if (size < 0 || std::fseek(pFile, 0, SEEK_SET) != 0) {
        std::fclose(pFile);
        return nullptr;
    }
    struct soap* pContext = NewContext();
    if (!pContext) {
        std::fclose(pFile);
        return nullptr;
    }
    pContext->user = new FileSource{pFile, static_cast<std::uint64_t>(size)};
    pContext->frecv = &CSoapFile::ReadFileBlock;
    return pContext;
}

std::size_t CSoapFile::ReadFileBlock(struct soap* pContext, char* pBuffer, std::size_t nMax) {
    if (nMax == 0 || !pContext || !pContext->user) return 0;
    auto* pSource = static_cast<FileSource*>(pContext->user);
    std::size_t nWant = nMax;
    if (pSource->nBytesLeft < nWant) nWant = static_cast<std::size_t>(pSource->nBytesLeft);
    if (nWant == 0) return 0;
    std::size_t nRead = std::fread(pBuffer, 1, nWant, pSource->pFile);
    pSource->nBytesLeft -= nRead;
    return nRead;
}

void CSoapFile::FreeStreamContext(struct soap* pContext) {
    if (!pContext) return;
    delete pContext->is;
    pContext->is = nullptr;
    delete pContext->os;
    pContext->os = nullptr;
    ReleaseContext(pContext);
}

void CSoapFile::FreeFileContext(struct soap* pContext) {
    if (!pContext) return;
    if (auto* pSource = static_cast<FileSource*>(pContext->user)) {
        if (pSource->pFile) std::fclose(pSource->pFile);
        delete pSource;
        pContext->user = nullptr;
    }
    ReleaseContext(pContext);
}
