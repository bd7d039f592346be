// Writes and reads a command list of 100,000 records (about 10 MB) through
// CSoapFile and times reading against `xmllint --noout` on the same file.
// Usage: bench_tracefile [records] [runs]. Prints the medians and whether the
// targets hold (reading <= 1.5 x xmllint, Save <= 0.5 s); exit status 1 when
// one does not, 2 when xmllint cannot be run. Then reads texts of other
// shapes (one element with 200,000 attributes, elements with 1,000
// attributes each, 200,000 namespace declarations on the root, records and
// fields with many attributes, deep nesting, one long comment), each of which
// must read in at most 0.15 s per MB and give the records XML says: reading
// stays linear in the input whatever its shape.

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
#include "tracefile/ListText.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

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

    std::vector<double> save, text, read, lint;
    std::size_t bytes = 0, readCount = 0;
    for (int run = 0; run < runs; ++run) {
        // Save: the file form in memory, then one write.
        auto start = Clock::now();
        auto written = zelvsc::WriteListFileForm(list);
        if (!written) return 2;
        text.push_back(Seconds(start));
        const std::string& saved = *written;
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(saved.data(), static_cast<std::streamsize>(saved.size()));
        }
        save.push_back(Seconds(start));
        bytes = saved.size();

        start = Clock::now();
        zelvsc::ReadListFile(path, [&](const Zelnora1__DataInfoList& in) { readCount = in.DataInfo.size(); });
        read.push_back(Seconds(start));

        double l = TimeXmllint(path);
        if (l < 0) {
            std::fprintf(stderr, "xmllint --noout failed on %s (is libxml2-utils installed?)\n", path.c_str());
            std::filesystem::remove_all(dir);
            return 2;
        }
        lint.push_back(l);
    }

    // Texts of other shapes, each read once.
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
    std::printf("Other shapes (target <= 0.150 s per MB each, all the records):\n");
    for (const Shape& shape : shapes) {
        const std::string shapePath = (dir / "shape.xml").string();
        {
            std::ofstream out(shapePath, std::ios::binary | std::ios::trunc);
            out.write(shape.text.data(), static_cast<std::streamsize>(shape.text.size()));
        }
        auto start = Clock::now();
        std::size_t n = 0;
        zelvsc::ReadListFile(shapePath, [&](const Zelnora1__DataInfoList& in) { n = in.DataInfo.size(); });
        const double t = Seconds(start), mb = shape.text.size() / 1e6, perMb = t / mb;
        const bool ok = perMb <= 0.15 && n == shape.records;
        shapesOk = shapesOk && ok;
        std::printf("  %-34s %5.1f MB %7.3f s  %6.3f s/MB  %zu of %zu records  %s\n", shape.name, mb, t, perMb, n,
                    shape.records, ok ? "ok" : "MISSED");
    }
    std::filesystem::remove_all(dir);

    const double s = Median(save), t = Median(text), r = Median(read), x = Median(lint);
    std::printf("records %zu, file %.1f MB, %d runs (medians)\n", records, bytes / 1e6, runs);
    std::printf("Save (write text + file)    %7.3f s   target <= 0.500 s   %s\n", s, s <= 0.5 ? "ok" : "MISSED");
    std::printf("  of which the file form    %7.3f s\n", t);
    std::printf("Read (ReadListFile)         %7.3f s   %zu records\n", r, readCount);
    std::printf("xmllint --noout             %7.3f s\n", x);
    std::printf("Read / xmllint              %7.2f     target <= 1.50      %s\n", r / x,
                r <= 1.5 * x ? "ok" : "MISSED");
    bool ok = s <= 0.5 && r <= 1.5 * x && readCount == records && shapesOk;
    return ok ? 0 : 1;
}
