// Compatible and class driver lists, built from the staged INFs.

#include <algorithm>

#include "device_set.h"
#include "driver_store.h"
#include "inf_driver.h"
#include "reg_util.h"
#include "text_utf.h"

namespace zelvsc::devinst {
namespace {

// Builds one list entry from an INF's version data, one of its models and the ID that put it on
// the list. The entry is returned even when the install section cannot be read; it then just
// carries no plugin path.
DriverEntry EntryFor(const StagedPackage& package, const InfFile& inf, const InfVersion& version, const InfModel& model,
                     const std::u16string& matchingId) {
    DriverEntry entry;
    entry.description = model.description;
    entry.manufacturer = model.manufacturer;
    entry.provider = version.provider;
    entry.driverVer = version.driverVer;
    entry.package = package.name;
    entry.infPath = package.infPath;
    entry.sourceFolder = package.sourceFolder;
    entry.installSection = model.installSection;
    entry.matchingId = matchingId;
    InfInstall install;
    std::string plugin;
    // The plugin is looked up from the folder the INF was staged from, not from the store, because
    // StageInf copies only the INF text.
    if (ReadInfInstall(inf, model, install) == ERROR_SUCCESS && Utf16ToUtf8(install.ifdHandler, &plugin))
        entry.pluginPath = LocateInfPiece(package.sourceFolder, plugin, InfPiece::Plugin);
    return entry;
}

// The package a device is bound to, from its driver key.
std::u16string BoundPackage(const std::u16string& instanceId) {
    // Two steps: the device's own key names its driver key in "Driver", and that key under the
    // class key names the package. A device with no "Driver" value gives an empty name.
    RegKey node, driverKey;
    std::u16string driver, package;
    if (OpenMachineKey(EnumPath(instanceId), KEY_READ, node) != ERROR_SUCCESS ||
        !ReadText(node.Get(), u"Driver", driver) || driver.empty())
        return package;
    if (OpenMachineKey(std::u16string(kClassKey) + u"\\" + driver, KEY_READ, driverKey) == ERROR_SUCCESS)
        ReadText(driverKey.Get(), u"DriverPackage", package);
    return package;
}

}  // namespace

// Lists each staged model that shares an ID with the device, at most one entry per model. Packages
// whose INF no longer loads or parses are passed over, so one bad package does not empty the list.
std::vector<DriverEntry> CompatibleDrivers(const std::u16string& instanceId) {
    std::vector<DriverEntry> drivers;
    std::vector<std::u16string> ids = DeviceIds(instanceId);
    if (ids.empty()) return drivers;
    for (const auto& package : ListPackages()) {
        InfFile inf;
        InfVersion version;
        if (LoadInfFile(package.infPath, inf) != ERROR_SUCCESS || ReadInfVersion(inf, version) != ERROR_SUCCESS)
            continue;
        for (const auto& model : ReadInfModels(inf)) {
            const std::u16string* match = nullptr;
            // The device's IDs form the outer loop, so the earliest of them wins, whatever order
            // the INF uses. With device IDs A, B and model IDs b, A the match is A.
            for (const auto& id : ids)
                for (const auto& modelId : model.ids)
                    if (!match && SameTextNoCase(id, modelId)) match = &id;
            if (match) drivers.push_back(EntryFor(package, inf, version, model, *match));
        }
    }
    std::u16string bound = BoundPackage(instanceId);
    // Moves the bound package's entries to the front; the partition is stable, so both groups keep
    // their package and file order. With no bound package the order stays as it was.
    std::stable_partition(drivers.begin(), drivers.end(),
                          [&](const DriverEntry& d) { return !bound.empty() && d.package == bound; });
    return drivers;
}

std::vector<DriverEntry> ClassDrivers(const GUID& classGuid) {
    std::vector<DriverEntry> drivers;
    for (const auto& package : ListPackages()) {
        InfFile inf;
        InfVersion version;
        if (LoadInfFile(package.infPath, inf) != ERROR_SUCCESS || ReadInfVersion(inf, version) != ERROR_SUCCESS)
            continue;
        GUID guid = version.classGuid;
        // An INF without ClassGuid is placed by its class name, using the first GUID registered
        // for that name; if there is none, the package is skipped.
        if (!version.hasClassGuid) {
            auto guids = ClassGuidsForName(version.className);
            if (guids.empty()) continue;
            guid = guids[0];
        }
        if (!(guid == classGuid)) continue;
        // No device is involved here, so the model's first ID stands in as the matching ID, or an
        // empty one when the model lists none.
        for (const auto& model : ReadInfModels(inf))
            drivers.push_back(EntryFor(package, inf, version, model, model.ids.empty() ? u"" : model.ids[0]));
    }
    return drivers;
}

}  // namespace zelvsc::devinst
