#include "ReplayReport.h"

#include <cstdio>

#include "util/CUtil.h"

namespace zelvsc::replay {

namespace {

// JSON string contents: quotes, backslashes and control characters escaped.
std::string Json(const std::string& text) {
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
// "?"; the text is UTF-8 already.
std::string Xml(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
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

std::string Seconds(double s) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", s);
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
    out += run.records.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

std::string JunitReport(const RunResult& run) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const std::string counts = " tests=\"" + std::to_string(run.records.size()) + "\" failures=\"" +
                               std::to_string(run.Count(RecordState::NotConsumed)) + "\" errors=\"0\" skipped=\"" +
                               std::to_string(run.Count(RecordState::NotHandedOver)) + "\" time=\"" +
                               Seconds(run.seconds) + "\"";
    out += "<testsuites name=\"zelvsc-replay\"" + counts + ">\n";
    out += "  <testsuite name=\"" + Xml(run.trace) + "\"" + counts + ">\n";
    out += "    <properties>\n";
    out += "      <property name=\"reader\" value=\"" + Xml(run.reader) + "\"/>\n";
    out += "      <property name=\"atr\" value=\"" + run.atr + "\"/>\n";
    out += "      <property name=\"ending\" value=\"" + run.ending + "\"/>\n";
    out += "    </properties>\n";
    for (const RecordResult& r : run.records) {
        out += "    <testcase classname=\"" + Xml(run.trace) + "\" name=\"" + ItemNumber(r.cmdId) +
               (r.description.empty() ? "" : " " + Xml(r.description)) + "\" time=\"" +
               Seconds(r.state == RecordState::Consumed ? r.seconds : 0) + "\"";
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
        }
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
    const std::size_t handed = run.records.size() - run.Count(RecordState::NotHandedOver);
    std::string out = std::to_string(run.Count(RecordState::Consumed)) + " of " + std::to_string(handed) +
                      " records consumed (" + run.ending + ", " + Seconds(run.seconds) + " s)";
    if (const std::size_t skipped = run.Count(RecordState::NotHandedOver))
        out += "; " + std::to_string(skipped) + " without data, not handed over";
    out += "\n";
    for (const RecordResult& r : run.records) {
        if (r.state == RecordState::NotConsumed)
            out += "not consumed: " + ItemNumber(r.cmdId) + "  " + r.description + "\n";
    }
    return out;
}

}  // namespace zelvsc::replay
