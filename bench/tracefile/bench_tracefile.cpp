// Writes and reads a command list of 100,000 records (about 14 MB) through
// CSoapFile, each against a floor measured in the same run:
// - Save (the file form in memory, one write, fsync) against the same bytes
//   made by plain appends (the text of each record put together field by
//   field, checked to be byte for byte the saved text) plus one write and
//   fsync of them;
// - Read (ReadListFile) against `xmllint --noout` on the same file;
// - texts of other shapes (one element with 200,000 attributes, elements
//   with 1,000 attributes each, 200,000 namespace declarations on the root,
//   records and fields with many attributes, deep nesting, one long comment),
//   each read against expat alone on the same bytes (the file read, one
//   parse, no handlers), and every record XML says the text holds read.
// Usage: bench_tracefile [records] [runs]. Prints the figures, the floors,
// the ratios and whether each target holds; exit status 1 when one does not,
// 2 when xmllint cannot be run or the floors cannot be made.

#include <expat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "zelvsc_test/TempDir.h"
#include "PlainFileForm.h"
#include "tracefile/ListText.h"

namespace {

using Clock = std::chrono::steady_clock;

// The targets: each a ratio to its floor.
constexpr double kSaveLimit = 6.0;
constexpr double kReadLimit = 1.3;
constexpr double kShapeLimit = 5.0;
constexpr int kShapeRounds = 3;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

const char* Verdict(bool ok) { return ok ? "ok" : "MISSED"; }

// Runs xmllint --noout on path; its time, or a negative value on failure.
double TimeXmllint(const std::string& path) {
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execlp("xmllint", "xmllint", "--noout", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return Seconds(start);
}

// Writes bytes to a new file at path with write and fsync; false on failure.
bool WriteAndSync(const std::string& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    const bool ok = done == bytes.size() && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

// expat alone over a file: read whole, parsed in one call, no handlers. Its
// time, or a negative value when the file cannot be read or is not
// well-formed.
double TimeExpat(const std::string& path) {
    auto start = Clock::now();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return -1;
    std::string bytes;
    char block[1 << 16];
    while (std::size_t n = std::fread(block, 1, sizeof block, file)) bytes.append(block, n);
    std::fclose(file);
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (!parser) return -1;
    const bool ok = XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return ok ? Seconds(start) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t records = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    // Records as a trace holds them: a short APDU (4 to 8 bytes), a description.
    std::vector<std::unique_ptr<Zelnora1__DataInfoType>> owned;
    Zelnora1__DataInfoList list;
    for (std::size_t i = 0; i < records; ++i) {
        auto info = std::make_unique<Zelnora1__DataInfoType>();
        info->CmdId = static_cast<unsigned>(i + 1);
        info->DataType = static_cast<unsigned>(i % 3);
        std::size_t n = 4 + i % 5;
        for (std::size_t b = 0; b < n; ++b) {
            char hex[4];
            std::snprintf(hex, sizeof hex, b ? " %02X" : "%02X", static_cast<unsigned>((i * 7 + b * 13) & 0xFF));
            info->Data += hex;
        }
        info->Description = "Cmd " + std::to_string(i + 1) + " & r\xE9p";
        list.DataInfo.push_back(info.get());
        owned.push_back(std::move(info));
    }

    const std::optional<std::string> made = zelvsc::test::TryMakeTempDir("zel-bench-trace-");
    if (!made) return 2;
    const std::filesystem::path dir = *made;
    const std::string path = (dir / "list.xml").string();
    const std::string floorPath = (dir / "floor.xml").string();
    auto fail = [&](const char* what) {
        std::fprintf(stderr, "bench_tracefile: %s\n", what);
        std::filesystem::remove_all(dir);
        return 2;
    };

    // Save and its floor alternate, and so do the read and xmllint, so that
    // both sides of each ratio see the same machine.
    std::vector<double> save, text, saveFloor, plainText, read, lint;
    std::size_t bytes = 0, readCount = 0;
    for (int run = 0; run < runs; ++run) {
        auto start = Clock::now();
        auto written = zelvsc::WriteListFileForm(list);
        if (!written) return fail("the list could not be written");
        text.push_back(Seconds(start));
        if (!WriteAndSync(path, *written)) return fail("the file could not be written");
        save.push_back(Seconds(start));
        bytes = written->size();

        start = Clock::now();
        const std::string plain = zelvsc::bench::PlainFileForm(list);
        plainText.push_back(Seconds(start));
        if (!WriteAndSync(floorPath, plain)) return fail("the floor's file could not be written");
        saveFloor.push_back(Seconds(start));
        if (plain != *written) {
            const auto at = std::mismatch(plain.begin(), plain.end(), written->begin(), written->end());
            const std::size_t from = static_cast<std::size_t>(at.first - plain.begin());
            std::fprintf(stderr, "at byte %zu the saved text has \"%s\", the plain appends \"%s\"\n", from,
                         written->substr(from > 20 ? from - 20 : 0, 60).c_str(),
                         plain.substr(from > 20 ? from - 20 : 0, 60).c_str());
            return fail("the plain appends do not make the saved text");
        }

        start = Clock::now();
        zelvsc::ReadListFile(path, [&](const Zelnora1__DataInfoList& in) { readCount = in.DataInfo.size(); });
        read.push_back(Seconds(start));

        double l = TimeXmllint(path);
        if (l < 0) return fail("xmllint --noout failed (is libxml2-utils installed?)");
        lint.push_back(l);
    }
    std::filesystem::remove(floorPath);

    // Texts of other shapes, each read once, and expat alone on each.
    const std::string record =
        "<DataInfo><CmdId>1</CmdId><DataType>0</DataType><Data>01</Data><Description>one</Description></DataInfo>";
    auto attributes = [](int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += " a" + std::to_string(i) + "=\"\"";
        return out;
    };
    auto declarations = [](int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += " xmlns:p" + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\"";
        return out;
    };
    struct Shape {
        const char* name;
        std::string text;
        std::size_t records;  // what XML says the text holds
    };
    std::vector<Shape> shapes;
    shapes.push_back({"one element, 200,000 attributes",
                      "<ListCmd>" + record + "<Other" + attributes(200000) + "/>" + record + "</ListCmd>", 2});
    {
        std::string t = "<ListCmd>";
        const std::string element = "<Other" + attributes(1000) + "/>" + record;
        std::size_t n = 0;
        for (; t.size() < 10000000; ++n) t += element;
        shapes.push_back({"elements of 1,000 attributes", t + "</ListCmd>", n});
    }
    shapes.push_back({"root, 200,000 declarations",
                      "<ListCmd" + declarations(200000) + ">" + record + "<p7:Other/>" + record + "</ListCmd>", 2});
    {
        std::string t = "<ListCmd" + attributes(1000) + ">";
        const std::string fields = attributes(100);
        const std::string element = "<DataInfo" + fields + "><CmdId" + fields + ">1</CmdId><DataType" + fields +
                                    ">0</DataType><Data" + fields + ">01</Data><Description" + fields +
                                    ">one</Description></DataInfo>";
        std::size_t n = 0;
        for (; t.size() < 10000000; ++n) t += element;
        shapes.push_back({"records, 100 attributes a tag", t + "</ListCmd>", n});
    }
    {
        std::string t = "<ListCmd>" + record, close;
        for (int d = 0; d < 1000000; ++d) t += "<o>", close += "</o>";
        shapes.push_back({"1,000,000 nested elements", t + close + record + "</ListCmd>", 2});
    }
    {
        std::string t = "<ListCmd>" + record + "<!--";
        while (t.size() < 10000000) t += "comment text ";
        shapes.push_back({"one 10 MB comment", t + "-->" + record + "</ListCmd>", 2});
    }
    bool shapesOk = true;
    std::printf("Other shapes, each read against expat alone on the same bytes (target ratio <= %.2f):\n", kShapeLimit);
    for (const Shape& shape : shapes) {
        const std::string shapePath = (dir / "shape.xml").string();
        {
            std::ofstream out(shapePath, std::ios::binary | std::ios::trunc);
            out.write(shape.text.data(), static_cast<std::streamsize>(shape.text.size()));
        }
        // Best of kShapeRounds each, taking turns: one read of a shape is
        // short, and the machine's other work would decide its ratio.
        double alone = 1e9, t = 1e9;
        std::size_t n = 0;
        for (int round = 0; round < kShapeRounds; ++round) {
            const double expat = TimeExpat(shapePath);
            if (expat <= 0) return fail("expat could not read a shape's text");
            alone = std::min(alone, expat);
            auto start = Clock::now();
            zelvsc::ReadListFile(shapePath, [&](const Zelnora1__DataInfoList& in) { n = in.DataInfo.size(); });
            t = std::min(t, Seconds(start));
        }
        const double ratio = t / alone;
        const bool ok = ratio <= kShapeLimit && n == shape.records;
        shapesOk = shapesOk && ok;
        std::printf("  %-32s %5.1f MB  read %6.3f s  expat %6.3f s  ratio %5.2f  %zu of %zu records  %s\n", shape.name,
                    shape.text.size() / 1e6, t, alone, ratio, n, shape.records, Verdict(ok));
    }
    std::filesystem::remove_all(dir);

    const double s = Median(save), t = Median(text), sf = Median(saveFloor), pt = Median(plainText);
    const double r = Median(read), x = Median(lint);
    const bool saveOk = s <= kSaveLimit * sf, readOk = r <= kReadLimit * x && readCount == records;
    std::printf("records %zu, file %.1f MB, %d runs (medians)\n", records, bytes / 1e6, runs);
    std::printf("Save (file form, write, fsync)      %7.3f s   (the file form %.3f s)\n", s, t);
    std::printf("  floor: plain appends, write, fsync %6.3f s   (the appends %.3f s)\n", sf, pt);
    std::printf("  the file form / the appends        %5.1f     (no target: the runtime's writer)\n", t / pt);
    std::printf("  Save / floor                      %7.2f     target <= %.2f   %s\n", s / sf, kSaveLimit,
                Verdict(saveOk));
    std::printf("Read (ReadListFile)                 %7.3f s   %zu of %zu records\n", r, readCount, records);
    std::printf("  floor: xmllint --noout            %7.3f s\n", x);
    std::printf("  Read / xmllint                    %7.2f     target <= %.2f   %s\n", r / x, kReadLimit,
                Verdict(readOk));
    const bool ok = saveOk && readOk && shapesOk;
    std::printf("targets %s\n", ok ? "met" : "missed");
    return ok ? 0 : 1;
}
