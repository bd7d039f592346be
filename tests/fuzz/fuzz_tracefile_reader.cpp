// libFuzzer target of the command-list reader. Each input is read as
// clipboard text and as a file; every record read is converted to a command
// record, and the records read are written and read again, which must give
// them back unchanged.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tracefile/ListText.h"
#include "util/CUtil.h"

namespace {

struct Plain {
    unsigned cmdId, dataType;
    std::string data, description;
    bool operator==(const Plain&) const = default;
};

// A text field of the written form ends at its first NUL.
std::string UpToNul(const std::string& s) { return s.substr(0, s.find('\0')); }

std::vector<Plain> Collect(const Zelnora1__DataInfoList& list) {
    CUtil util;
    std::vector<Plain> out;
    for (const auto* p : list.DataInfo) {
        std::unique_ptr<CommandRecord> record(util.FromDataInfo(p));
        if (!record) std::abort();
        out.push_back({p->CmdId, p->DataType, UpToNul(p->Data), UpToNul(p->Description)});
    }
    return out;
}

void CheckRewrite(const std::vector<Plain>& records) {
    std::vector<std::unique_ptr<Zelnora1__DataInfoType>> owned;
    Zelnora1__DataInfoList list;
    for (const Plain& r : records) {
        owned.push_back(std::make_unique<Zelnora1__DataInfoType>());
        owned.back()->CmdId = r.cmdId;
        owned.back()->DataType = r.dataType;
        owned.back()->Data = r.data;
        owned.back()->Description = r.description;
        list.DataInfo.push_back(owned.back().get());
    }
    auto text = zelvsc::WriteListText(list);
    if (!text) std::abort();
    std::vector<Plain> again;
    zelvsc::ReadListText(*text, [&](const Zelnora1__DataInfoList& in) { again = Collect(in); });
    if (!(again == records)) std::abort();
}

int MemoryFile() {
    static int fd = memfd_create("fuzz-input", 0);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);

    std::vector<Plain> fromText;
    zelvsc::ReadListText(text, [&](const Zelnora1__DataInfoList& list) { fromText = Collect(list); });
    CheckRewrite(fromText);

    int fd = MemoryFile();
    if (fd >= 0 && ftruncate(fd, 0) == 0 && pwrite(fd, data, size, 0) == static_cast<ssize_t>(size)) {
        std::string path = "/proc/self/fd/" + std::to_string(fd);
        zelvsc::ReadListFile(path, [&](const Zelnora1__DataInfoList& list) { (void)Collect(list); });
    }
    return 0;
}
