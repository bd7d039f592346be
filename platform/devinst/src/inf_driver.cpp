/*
 * Interprets a parsed InfFile as a driver description. ReadInfVersion checks the signature and
 * class, ReadInfModels walks from the manufacturers to their models, and ReadInfInstall follows
 * one model's install section to its service and file names. The functions keep no state and take
 * their data from the InfFile lookups, which yield an empty value for a missing key, so many
 * checks for bad names also catch absent ones. ParseDriverVersion turns the DriverVer text into a
 * number that can be compared.
 */
#include "inf_driver.h"

#include "text_utf.h"

namespace zelvsc::devinst {
namespace {

// Reads an unsigned decimal or 0x number that fits 32 bits. Ten characters are enough for both
// "4294967295" and "0xFFFFFFFF". Signs and blanks are refused, and out is left alone on failure.
bool ParseNumber(const std::u16string& text, DWORD& out) {
    if (text.empty() || text.size() > 10) return false;
    std::u16string t = FoldAscii(text);
    unsigned base = 10;
    size_t i = 0;
    if (t.size() > 2 && t[0] == u'0' && t[1] == u'X') base = 16, i = 2;
    std::uint64_t v = 0;
    for (; i < t.size(); ++i) {
        unsigned d;
        if (t[i] >= u'0' && t[i] <= u'9') d = t[i] - u'0';
        else if (base == 16 && t[i] >= u'A' && t[i] <= u'F') d = t[i] - u'A' + 10;
        else return false;
        v = v * base + d;
        // Checked after each digit, so the 64-bit accumulator cannot wrap.
        if (v > 0xFFFFFFFFu) return false;
    }
    out = static_cast<DWORD>(v);
    return true;
}

// Allows printable ASCII without blanks, slashes, backslashes or commas. An empty name fails,
// which is how a missing key is caught.
bool IsPlainName(const std::u16string& name, size_t maxLen) {
    if (name.empty() || name.size() > maxLen) return false;
    for (char16_t c : name)
        if (c <= 0x20 || c >= 0x7F || c == u'\\' || c == u'/' || c == u',') return false;
    return true;
}

}  // namespace

// The DriverVer text is appended to, so pass a freshly made InfVersion. On an error the struct may
// be partly filled.
DWORD ReadInfVersion(const InfFile& inf, InfVersion& version) {
    if (!inf.Section(u"Version")) return ERROR_WRONG_INF_STYLE;
    std::u16string signature = FoldAscii(inf.Value(u"Version", u"Signature"));
    if (signature != u"$WINDOWS NT$" && signature != u"$CHICAGO$" && signature != u"$WINDOWS 95$")
        return ERROR_WRONG_INF_STYLE;
    version.className = inf.Value(u"Version", u"Class");
    // The class name becomes part of device instance IDs and key names.
    if (!IsPlainName(version.className, 31)) return ERROR_INVALID_CLASS;
    std::u16string guid = inf.Value(u"Version", u"ClassGuid");
    // A missing ClassGuid is allowed and only noted, so that ClassDrivers can go by the class
    // name; one that is present but malformed is an error.
    version.hasClassGuid = !guid.empty();
    if (version.hasClassGuid && !GuidFromString(guid, version.classGuid)) return ERROR_INVALID_CLASS;
    version.provider = inf.Value(u"Version", u"Provider");
    if (const InfLine* driverVer = inf.Line(u"Version", u"DriverVer")) {
        // The parser split the value at its commas. They are put back because ParseDriverVersion
        // looks for the comma between date and version.
        for (size_t i = 0; i < driverVer->fields.size(); ++i)
            version.driverVer += (i ? u"," : u"") + driverVer->fields[i];
    }
    return ERROR_SUCCESS;
}

std::vector<InfModel> ReadInfModels(const InfFile& inf) {
    std::vector<InfModel> models;
    const InfSection* manufacturers = inf.Section(u"Manufacturer");
    if (!manufacturers) return models;
    for (const auto& line : manufacturers->lines) {
        if (line.fields.empty()) continue;
        // "%Mfg% = Models[, decoration...]": the first decorated section that
        // exists, else the plain one.
        std::u16string mfgName = line.key.empty() ? line.fields[0] : line.key;
        const InfSection* modelSection = nullptr;
        // For "%Mfg% = Models, NTamd64, NT" this tries Models.NTamd64, then Models.NT, and the
        // line after the loop falls back to Models. A manufacturer with none of these is skipped.
        for (size_t i = 1; i < line.fields.size() && !modelSection; ++i)
            modelSection = inf.Section(line.fields[0] + u"." + line.fields[i]);
        if (!modelSection) modelSection = inf.Section(line.fields[0]);
        if (!modelSection) continue;
        for (const auto& modelLine : modelSection->lines) {
            // A model needs an install section and at least one more field. That field may be
            // empty, as in "Desc = Inst,", so a model can end up with no IDs.
            if (modelLine.fields.size() < 2 || modelLine.fields[0].empty()) continue;
            InfModel model{mfgName, modelLine.key, modelLine.fields[0], {}};
            for (size_t i = 1; i < modelLine.fields.size(); ++i)
                if (!modelLine.fields[i].empty()) model.ids.push_back(modelLine.fields[i]);
            models.push_back(std::move(model));
        }
    }
    return models;
}

// The order of models in the file decides, not the place of id within a model's own list.
std::optional<InfModel> FindInfModel(const InfFile& inf, const std::u16string& id) {
    for (auto& model : ReadInfModels(inf))
        for (const auto& candidate : model.ids)
            if (SameTextNoCase(candidate, id)) return model;
    return std::nullopt;
}

// Resets install first, so values from an earlier call do not linger. After an error it may hold
// the part read so far.
DWORD ReadInfInstall(const InfFile& inf, const InfModel& model, InfInstall& install) {
    install = InfInstall();
    if (inf.Section(model.installSection + u".NT")) install.section = model.installSection + u".NT";
    else if (inf.Section(model.installSection)) install.section = model.installSection;
    else return ERROR_SECTION_NOT_FOUND;

    install.ifdHandler = inf.Value(install.section, u"IfdHandler");
    if (!IsPlainFileName(install.ifdHandler)) return ERROR_LINE_NOT_FOUND;

    // Built from the section chosen above: when "Inst.NT" exists, the service is looked up in
    // "Inst.NT.Services", with no fallback to "Inst.Services".
    const InfLine* add = inf.Line(install.section + u".Services", u"AddService");
    if (!add || add->fields.size() < 3) return ERROR_LINE_NOT_FOUND;
    install.serviceName = add->fields[0];
    if (!IsPlainName(install.serviceName, 255)) return ERROR_GENERAL_SYNTAX;
    const std::u16string& serviceSection = add->fields[2];
    if (!inf.Section(serviceSection)) return ERROR_SECTION_NOT_FOUND;
    install.serviceDisplayName = inf.Value(serviceSection, u"DisplayName");
    install.serviceBinary = inf.Value(serviceSection, u"ServiceBinary");
    if (!IsPlainFileName(install.serviceBinary)) return ERROR_GENERAL_SYNTAX;
    for (auto [key, target] :
         {std::pair{u"ServiceType", &install.serviceType}, std::pair{u"StartType", &install.startType},
          std::pair{u"ErrorControl", &install.errorControl}}) {
        std::u16string text = inf.Value(serviceSection, key);
        // An absent number keeps the default from InfInstall; only text that is present and
        // malformed is an error.
        if (!text.empty() && !ParseNumber(text, *target)) return ERROR_GENERAL_SYNTAX;
    }
    return ERROR_SUCCESS;
}

// Gives 0 for malformed text, including a part above 65535 or a fifth part, so such a driver
// compares as lowest.
std::uint64_t ParseDriverVersion(const std::u16string& driverVer) {
    // "mm/dd/yyyy,a.b.c.d": the version is the four 16-bit parts.
    size_t comma = driverVer.find(u',');
    if (comma == std::u16string::npos) return 0;
    std::uint64_t version = 0;
    int parts = 0;
    DWORD part = 0;
    bool digits = false;
    for (size_t i = comma + 1; i <= driverVer.size(); ++i) {
        // A dot is supplied past the end to close the last part. It also means that text without a
        // final digit, such as "1.", fails.
        char16_t c = i < driverVer.size() ? driverVer[i] : u'.';
        if (c >= u'0' && c <= u'9') {
            part = part * 10 + (c - u'0');
            digits = true;
            if (part > 0xFFFF) return 0;
        } else if (c == u'.' && digits && parts < 4) {
            version = (version << 16) | part;
            ++parts;
            part = 0;
            digits = false;
        } else if (c != u' ') {
            return 0;
        }
    }
    // Missing parts count as zero: "06/21/2006,6.1" gives 0x0006000100000000, equal to 6.1.0.0. At
    // least one part has been read by now, so the shift stays below 64.
    return version << (16 * (4 - parts));
}

}  // namespace zelvsc::devinst
