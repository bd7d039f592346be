#include "tracefile/ListText.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <istream>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "OutputForm.h"
#include "OutputText.h"
#include "RuntimeInput.h"
#include "WellFormedPrefix.h"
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
// Before that, the list is cut to the records whose end the check saw before
// the fault: at the end of a cut text the runtime may still make a record of
// one whose end tag it never saw (after markup nested in a description).
void FinishList(Zelnora1__DataInfoList& list, std::uint64_t records) {
    auto& entries = list.DataInfo;
    if (entries.size() > records) entries.resize(static_cast<std::size_t>(records));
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
    // The runtime gathers its pieces (dozens per record) in its own buffer
    // and hands them over a buffer at a time, not piece by piece.
    soap_set_omode(pContext, SOAP_IO_BUFFER);
    if (soap_begin_send(pContext) == SOAP_OK && list.soap_put(pContext, kRootName, nullptr) == SOAP_OK &&
        soap_end_send(pContext) == SOAP_OK) {
        text = ListTextFromRuntimeOutput(UpToFirstNul(pRaw->Written()), form);
    }
    file.FreeStreamContext(pContext);
    return text;
}

// The blocks in which the well-formed prefix is looked for before reading.
constexpr std::size_t kCheckBlock = 64 * 1024;

// Reads the text through RuntimeInput: the runtime sees only its well-formed
// prefix, in the form its lexer reads correctly.
template <class Read>
void ReadPrefix(struct soap* pContext, RuntimeInput::Source source, Read read) {
    RuntimeInput input(std::move(source));
    RuntimeInput::Attach attached(pContext, input);
    read();
}

// The check's progress, from its thread to the runtime's: how far the
// well-formed prefix is known to reach, and once the check is done, its
// whole length.
class PassedPrefix {
public:
    void Publish(std::uint64_t passed) {
        {
            std::lock_guard lock(m_mutex);
            if (passed > m_passed) m_passed = passed;
        }
        m_moved.notify_one();
    }
    void Finish(std::uint64_t length) {
        {
            std::lock_guard lock(m_mutex);
            m_passed = length;
            m_done = true;
        }
        m_moved.notify_one();
    }
    // Waits until the prefix is known to reach past beyond, or the check is
    // done; gives how far it reaches.
    std::uint64_t Beyond(std::uint64_t beyond) {
        std::unique_lock lock(m_mutex);
        m_moved.wait(lock, [&] { return m_done || m_passed > beyond; });
        return m_passed;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_moved;
    std::uint64_t m_passed = 0;
    bool m_done = false;
};

// The check over nLeft bytes of the file from offset start, read with pread
// (the stream's own place is the runtime's).
struct FileCheck {
    WellFormedPrefix check;
    std::vector<char> block = std::vector<char>(kCheckBlock);  // made before the thread: it runs nothing that throws
    std::uint64_t length = 0;

    void Run(int fd, std::uint64_t start, std::uint64_t nLeft, PassedPrefix& passed) {
        std::uint64_t at = 0;
        while (at < nLeft) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kCheckBlock, nLeft - at));
            const ssize_t n = ::pread(fd, block.data(), want, static_cast<off_t>(start + at));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // as the stream's reads end there
            at += static_cast<std::uint64_t>(n);
            const bool more = check.Feed(block.data(), static_cast<std::size_t>(n));
            passed.Publish(check.Passed());
            if (!more) break;
        }
        length = check.Finish();
        passed.Finish(length);
    }
};

bool ReadFileConcurrently(struct soap* pContext, FileSource& source, std::uint64_t start, Zelnora1__DataInfoList& list,
                          std::optional<TextPosition>* pFault) {
    const int fd = ::fileno(source.pFile);
    if (fd < 0) return false;
    const std::uint64_t left = source.nBytesLeft;
    FileCheck file;
    PassedPrefix passed;
    std::thread checking;
    try {
        checking = std::thread([&] { file.Run(fd, start, left, passed); });
    } catch (const std::system_error&) {
        return false;
    }
    // The check ends on its own (it never waits for the runtime): joined on
    // every way out, also when the runtime's side throws.
    struct Joined {
        std::thread& thread;
        ~Joined() {
            if (thread.joinable()) thread.join();
        }
    } joined{checking};
    std::uint64_t handed = 0;
    ReadPrefix(
        pContext,
        [&](char* pBuffer, std::size_t nMax) -> std::size_t {
            const std::uint64_t reach = passed.Beyond(handed);
            if (reach <= handed) return 0;
            const auto nWant = static_cast<std::size_t>(std::min<std::uint64_t>(nMax, reach - handed));
            const std::size_t n = CSoapFile::ReadFileBlock(pContext, pBuffer, nWant);
            handed += n;
            return n;
        },
        [&] {
            if (list.soap_in(pContext, kRootName, nullptr)) (void)soap_getindependent(pContext);
        });
    checking.join();
    if (pFault && file.check.Faulted()) *pFault = TextPosition{file.check.FaultLine(), file.check.FaultColumn()};
    FinishList(list, file.check.Records());
    return true;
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

// Two passes over the file, each in blocks: the first finds the well-formed
// prefix, the second, from the same start, reads no further than it. The
// first runs on a thread of its own, reading the file with pread, while the
// runtime reads on the caller's thread only bytes that the first has already
// passed (WellFormedPrefix::Passed), waiting for it where it catches up:
// what the runtime is handed is the same as when the passes run one after
// the other, and the records are cut to those the whole check counted. Where
// no thread can be started, or the file's place is unknown, the passes run
// one after the other.
void ReadListFromFileContext(struct soap* pContext, Zelnora1__DataInfoList& list, std::optional<TextPosition>* pFault) {
    if (pFault) pFault->reset();
    if (!pContext) return;
    auto* pSource = static_cast<FileSource*>(pContext->user);
    if (!pSource || !pSource->pFile) return;
    const long start = std::ftell(pSource->pFile);
    const std::uint64_t left = pSource->nBytesLeft;
    if (start >= 0 && ReadFileConcurrently(pContext, *pSource, static_cast<std::uint64_t>(start), list, pFault)) return;
    WellFormedPrefix check;
    {
        std::vector<char> block(kCheckBlock);
        while (std::size_t n = CSoapFile::ReadFileBlock(pContext, block.data(), block.size()))
            if (!check.Feed(block.data(), n)) break;
    }
    std::uint64_t wellFormed = check.Finish();
    if (pFault && check.Faulted()) *pFault = TextPosition{check.FaultLine(), check.FaultColumn()};
    std::clearerr(pSource->pFile);
    if (start < 0 || std::fseek(pSource->pFile, start, SEEK_SET) != 0) wellFormed = 0;
    pSource->nBytesLeft = std::min(left, wellFormed);
    ReadPrefix(
        pContext,
        [pContext](char* pBuffer, std::size_t nMax) { return CSoapFile::ReadFileBlock(pContext, pBuffer, nMax); },
        [&] {
            if (list.soap_in(pContext, kRootName, nullptr)) (void)soap_getindependent(pContext);
        });
    FinishList(list, check.Records());
}

// The same two passes over the context's input stream.
void ReadListFromStreamContext(struct soap* pContext, Zelnora1__DataInfoList& list) {
    if (!pContext || !pContext->is) return;
    std::istream& in = *pContext->is;
    const std::istream::pos_type start = in.tellg();
    WellFormedPrefix check;
    {
        std::vector<char> block(kCheckBlock);
        while (in.read(block.data(), static_cast<std::streamsize>(block.size())), in.gcount() > 0)
            if (!check.Feed(block.data(), static_cast<std::size_t>(in.gcount()))) break;
    }
    std::uint64_t left = check.Finish();
    in.clear();
    if (start == std::istream::pos_type(-1) || !in.seekg(start)) left = 0;
    ReadPrefix(
        pContext,
        [&in, &left](char* pBuffer, std::size_t nMax) -> std::size_t {
            if (left == 0) return 0;
            in.read(pBuffer, static_cast<std::streamsize>(std::min<std::uint64_t>(nMax, left)));
            const auto n = static_cast<std::size_t>(in.gcount());
            left -= n;
            return n;
        },
        [&] { (void)list.soap_get(pContext, kRootName, nullptr); });
    FinishList(list, check.Records());
}

bool ReadListFile(const std::string& path, const DataInfoVisitor& visit, std::optional<TextPosition>* pFault) {
    if (pFault) pFault->reset();
    CSoapFile file;
    struct soap* pContext = file.OpenFileContext(path);
    if (!pContext) return false;
    Zelnora1__DataInfoList list;
    ReadListFromFileContext(pContext, list, pFault);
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
