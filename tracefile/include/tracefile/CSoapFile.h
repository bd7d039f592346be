#pragma once
// gSOAP contexts over in-memory text or over a file, one per transfer of a
// command list. The object holds no data: make one on the stack around a
// transfer; its operations do not depend on it.
//
// Every context has the two-entry namespace table ("SOAP-ENV" for the SOAP 1.1
// envelope, "Zelnora1" for the command-list types) and therefore works as
// SOAP 1.1. Reading matches element names on their local part only.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

struct soap;

// What a file context reads through: the open file and the bytes not yet read.
struct FileSource {
    std::FILE* pFile = nullptr;
    std::uint64_t nBytesLeft = 0;
};

class CSoapFile {
public:
    virtual ~CSoapFile();

    // A new context with empty input and output text streams, or null when it
    // cannot be allocated. For writing and for reading clipboard text.
    struct soap* CreateStreamContext();

    // Everything written so far into the context's output stream, up to its
    // first NUL, in the command-list text form; "" for a null context.
    std::string GetOutputText(struct soap* pContext);

    // Replaces the context's input stream by a new one over text. Nothing
    // happens for a null context or one without an input stream.
    void SetInputText(std::string text, struct soap* pContext);

    // A new context reading the file at path as raw bytes, or null when the
    // file cannot be opened for reading or its size cannot be measured.
    struct soap* OpenFileContext(std::string path);

    // The receive function of a file context: reads up to nMax bytes, never
    // more than the file had left when it was opened; 0 is the end of input.
    static std::size_t ReadFileBlock(struct soap* pContext, char* pBuffer, std::size_t nMax);

    // Deletes the streams, destroys every object the context created, ends,
    // releases and frees it. A null context is ignored.
    void FreeStreamContext(struct soap* pContext);

    // Closes the file and deletes its FileSource, then frees the context as
    // FreeStreamContext does. A null context is ignored.
    void FreeFileContext(struct soap* pContext);
};

// The namespace name of the "Zelnora1" prefix.
extern const char kZelnora1Namespace[];
// The SOAP 1.1 envelope namespace name.
extern const char kSoapEnvelopeNamespace[];
