#include "ReplayReport.h"

#include <cstdio>

#include "platform/utf.h"
#include "util/CUtil.h"

namespace zelvsc::replay {

namespace {

// The texts of a run (the trace's name as given, the descriptions, the
// reader's name) are bytes that need not be UTF-8; the JSON and JUnit reports
// are UTF-8 throughout: each byte that is not part of a UTF-8 character
// (overlong forms and surrogates included) becomes U+FFFD.
std::string ValidUtf8(const std::string& text) {
    return zelvsc::Utf16ToUtf8Lenient(zelvsc::Utf8ToUtf16(text, zelvsc::Utf8Invalid::Replace));
}

// JSON string contents: quotes, backslashes and control characters escaped.
std::string Json(const std::string& bytes) {
    const std::string text = ValidUtf8(bytes);
    std::string out;
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                out += buffer;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

// XML attribute or text contents. Characters XML 1.0 cannot carry at all
// (control characters other than tab, line feed and carriage return) become
// "?", the non-characters U+FFFE and U+FFFF U+FFFD.
std::string Xml(const std::string& bytes) {
    const std::string text = ValidUtf8(bytes);
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
            out += "\xEF\xBF\xBD";
            i += 2;
            continue;
        }
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        case '\t': out += "&#9;"; break;
        default: out += c < 0x20 ? '?' : static_cast<char>(c);
        }
    }
    return out;
}

std::string Seconds(double s, int digits = 3) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.*f", digits, s);
    return buffer;
}

std::string TextReport(const RunResult& run) {
    std::string out;
    for (const RecordResult& r : run.records) {
        char line[64];
        std::snprintf(line, sizeof line, "%s  %-15s  ", ItemNumber(r.cmdId).c_str(), StateText(r.state));
        out += line;
        if (r.state == RecordState::Consumed) out += "[" + CUtil().FormatHex(r.command) + "]  ";
        out += r.description + "\n";
    }
    for (const UnexpectedCommand& u : run.unexpected) {
        char line[64];
        std::snprintf(line, sizeof line, "%-8s  %-15s  ", "-", "unexpected");
        out += line + ("[" + CUtil().FormatHex(u.command) + "]\n");
    }
    out += FormatSummary(run);
    return out;
}

std::string JsonReport(const RunResult& run) {
    std::string out = "{\n";
    out += "  \"trace\": \"" + Json(run.trace) + "\",\n";
    out += "  \"reader\": \"" + Json(run.reader) + "\",\n";
    out += "  \"atr\": \"" + run.atr + "\",\n";
    out += "  \"ending\": \"" + run.ending + "\",\n";
    out += "  \"seconds\": " + Seconds(run.seconds) + ",\n";
    out += "  \"consumed\": " + std::to_string(run.Count(RecordState::Consumed)) + ",\n";
    out += "  \"notConsumed\": " + std::to_string(run.Count(RecordState::NotConsumed)) + ",\n";
    out += "  \"notHandedOver\": " + std::to_string(run.Count(RecordState::NotHandedOver)) + ",\n";
    out += "  \"records\": [";
    for (std::size_t i = 0; i < run.records.size(); ++i) {
        const RecordResult& r = run.records[i];
        out += i ? ",\n    " : "\n    ";
        out += "{\"cmdId\": " + std::to_string(r.cmdId) + ", \"description\": \"" + Json(r.description) +
               "\", \"status\": \"" + StateText(r.state) + "\", \"command\": ";
        if (r.state == RecordState::Consumed)
            out += "\"" + CUtil().FormatHex(r.command) + "\", \"time\": \"" + r.time + "\"}";
        else out += "null, \"time\": null}";
    }
    out += run.records.empty() ? "]" : "\n  ]";
    if (run.match) {
        out += ",\n  \"match\": true,\n  \"unexpected\": [";
        for (std::size_t i = 0; i < run.unexpected.size(); ++i) {
            const UnexpectedCommand& u = run.unexpected[i];
            out += i ? ",\n    " : "\n    ";
            out += "{\"command\": \"" + CUtil().FormatHex(u.command) + "\", \"time\": \"" + u.time + "\"}";
        }
        out += run.unexpected.empty() ? "]" : "\n  ]";
    }
    out += "\n}\n";
    return out;
}

// The test cases' class name: the trace file's name without its folder and
// its last extension, every other dot as "_" (CI systems split a class name
// at its last dot into package and class): "five-commands.xml" gives
// "five-commands", "run.2.xml" "run_2".
std::string ClassName(const std::string& trace) {
    std::string name = trace.substr(trace.rfind('/') == std::string::npos ? 0 : trace.rfind('/') + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    for (char& c : name)
        if (c == '.') c = '_';
    return name.empty() ? "trace" : name;
}

std::string JunitReport(const RunResult& run) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const std::string counts =
        " tests=\"" + std::to_string(run.records.size() + run.unexpected.size()) + "\" failures=\"" +
        std::to_string(run.Count(RecordState::NotConsumed) + run.unexpected.size()) + "\" errors=\"0\" skipped=\"" +
        std::to_string(run.Count(RecordState::NotHandedOver) + run.Count(RecordState::Reset)) + "\" time=\"" +
        Seconds(run.seconds) + "\"";
    out += "<testsuites name=\"zelvsc-replay\"" + counts + ">\n";
    const std::string className = Xml(ClassName(run.trace));
    out += "  <testsuite name=\"" + Xml(run.trace) + "\"" + counts + ">\n";
    out += "    <properties>\n";
    out += "      <property name=\"reader\" value=\"" + Xml(run.reader) + "\"/>\n";
    out += "      <property name=\"atr\" value=\"" + run.atr + "\"/>\n";
    out += "      <property name=\"ending\" value=\"" + run.ending + "\"/>\n";
    out += "    </properties>\n";
    for (const RecordResult& r : run.records) {
        out += "    <testcase classname=\"" + className + "\" name=\"" + ItemNumber(r.cmdId) +
               (r.description.empty() ? "" : " " + Xml(r.description)) + "\" time=\"" +
               // In microseconds: a fast host's records take well under a
               // millisecond each, and CI systems add the cases' times up.
               Seconds(r.state == RecordState::Consumed ? r.seconds : 0, 6) + "\"";
        switch (r.state) {
        case RecordState::Consumed:
            out += ">\n      <system-out>" + CUtil().FormatHex(r.command) + "</system-out>\n    </testcase>\n";
            break;
        case RecordState::NotConsumed:
            out +=
                ">\n      <failure type=\"not consumed\" message=\"no command of the host consumed the record\"/>\n"
                "    </testcase>\n";
            break;
        case RecordState::NotHandedOver:
            out +=
                ">\n      <skipped message=\"the record has no data and was not handed over\"/>\n"
                "    </testcase>\n";
            break;
        case RecordState::Reset:
            out +=
                ">\n      <skipped message=\"a recorded card reset: the driver answers a reset with the card's "
                "ATR\"/>\n    </testcase>\n";
            break;
        }
    }
    for (std::size_t i = 0; i < run.unexpected.size(); ++i) {
        const std::string hex = CUtil().FormatHex(run.unexpected[i].command);
        out += "    <testcase classname=\"" + className + "\" name=\"unexpected " + std::to_string(i + 1) + " " + hex +
               "\" time=\"0.000000\">\n      <failure type=\"unexpected\" message=\"no record matched the command " +
               hex + "\"/>\n    </testcase>\n";
    }
    out += "  </testsuite>\n</testsuites>\n";
    return out;
}

}  // namespace

std::size_t RunResult::Count(RecordState state) const {
    std::size_t n = 0;
    for (const RecordResult& r : records) n += r.state == state;
    return n;
}

std::string ItemNumber(std::uint32_t cmdId) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%08d", static_cast<int>(cmdId));
    return buffer;
}

const char* StateText(RecordState state) {
    switch (state) {
    case RecordState::Consumed: return "consumed";
    case RecordState::NotConsumed: return "not consumed";
    case RecordState::NotHandedOver: return "not handed over";
    case RecordState::Reset: return "reset";
    }
    return "";
}

std::string FormatReport(const RunResult& run, ReportForm form) {
    switch (form) {
    case ReportForm::Json: return JsonReport(run);
    case ReportForm::Junit: return JunitReport(run);
    case ReportForm::Text: break;
    }
    return TextReport(run);
}

std::string FormatSummary(const RunResult& run) {
    const std::size_t handed =
        run.records.size() - run.Count(RecordState::NotHandedOver) - run.Count(RecordState::Reset);
    std::string out = std::to_string(run.Count(RecordState::Consumed)) + " of " + std::to_string(handed) +
                      " records consumed (" + run.ending + ", " + Seconds(run.seconds) + " s)";
    if (const std::size_t skipped = run.Count(RecordState::NotHandedOver))
        out += "; " + std::to_string(skipped) + " without data, not handed over";
    if (const std::size_t resets = run.Count(RecordState::Reset))
        out += "; " + std::to_string(resets) + (resets == 1 ? " card reset" : " card resets");
    if (!run.unexpected.empty())
        out += "; " + std::to_string(run.unexpected.size()) +
               (run.unexpected.size() == 1 ? " unexpected command" : " unexpected commands");
    out += "\n";
    for (const RecordResult& r : run.records) {
        if (r.state == RecordState::NotConsumed)
            out += "not consumed: " + ItemNumber(r.cmdId) + "  " + r.description + "\n";
    }
    for (const UnexpectedCommand& u : run.unexpected) out += "unexpected: [" + CUtil().FormatHex(u.command) + "]\n";
    return out;
}

}  // namespace zelvsc::replay
