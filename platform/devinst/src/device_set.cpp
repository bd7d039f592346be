/*
 * Keeps the process-wide tables behind the device API and reads, judges and deletes device nodes
 * in the machine registry hive. A set handle is the address of a DeviceSet recorded in g_sets, and
 * a device number is a position in g_devInsts; the functions here do not lock these tables
 * themselves and rely on the caller holding ApiMutex. Elements go out to callers as
 * SP_DEVINFO_DATA written by FillData and come back through FindElement. The node functions take
 * an instance ID and open its key afresh on each call, so they keep no copy of the node between
 * calls.
 */
#include "device_set.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "reg_util.h"
#include "text_utf.h"

namespace zelvsc::devinst {
namespace {

// The live sets. Handles are looked up here by address before they are used as pointers.
std::set<DeviceSet*> g_sets;
// Entries are never removed or moved, so a number keeps its meaning for the life of the process,
// even after its node is deleted.
std::vector<std::u16string> g_devInsts;  // DEVINST n is g_devInsts[n - 1]

}  // namespace

// Recursive, so that a thread already holding it can call another function that takes it.
std::recursive_mutex& ApiMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

// Returns false in every case, so a caller can set the error and return in one statement.
bool Fail(DWORD error) {
    SetLastError(error);
    return false;
}

HDEVINFO NewSet(DeviceSet set) {
    auto* owned = new DeviceSet(std::move(set));
    g_sets.insert(owned);
    return owned;
}

DeviceSet* FindSet(HDEVINFO handle) {
    auto* set = static_cast<DeviceSet*>(handle);
    // Only the address is compared, so an unknown handle is never dereferenced. The last error is
    // left for the caller to set.
    return g_sets.count(set) ? set : nullptr;
}

void DeleteSet(HDEVINFO handle) {
    auto* set = static_cast<DeviceSet*>(handle);
    // A handle that is not in the table is ignored, so a second destroy does not free the set
    // again.
    if (g_sets.erase(set)) delete set;
}

DeviceElement* FindElement(DeviceSet& set, const SP_DEVINFO_DATA* data) {
    if (!data) return Fail(ERROR_INVALID_PARAMETER), nullptr;
    if (data->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER), nullptr;
    // Reserved carries the element's index, as FillData wrote it. DevInst must match too, which
    // catches data whose index now belongs to another device. The pointer returned goes into the
    // vector and is lost when the vector grows or shrinks.
    if (data->Reserved >= set.elements.size() || set.elements[data->Reserved].devInst != data->DevInst)
        return Fail(ERROR_INVALID_PARAMETER), nullptr;
    return &set.elements[data->Reserved];
}

// The index must be in range, and cbSize is left as the caller set it.
void FillData(const DeviceSet& set, size_t index, SP_DEVINFO_DATA* data) {
    data->ClassGuid = set.elements[index].classGuid;
    data->DevInst = set.elements[index].devInst;
    data->Reserved = static_cast<DWORD>(index);
}

// Numbers start at 1, leaving 0 for no device. Letter case is ignored and the first spelling is
// kept: if ROOT\X\0000 got 1, root\x\0000 gets 1 as well.
DEVINST DevInstFor(const std::u16string& instanceId) {
    std::u16string folded = FoldAscii(instanceId);
    for (size_t i = 0; i < g_devInsts.size(); ++i)
        if (FoldAscii(g_devInsts[i]) == folded) return static_cast<DEVINST>(i + 1);
    g_devInsts.push_back(instanceId);
    return static_cast<DEVINST>(g_devInsts.size());
}

bool InstanceIdFor(DEVINST devInst, std::u16string& instanceId) {
    if (devInst == 0 || devInst > g_devInsts.size()) return false;
    instanceId = g_devInsts[devInst - 1];
    return true;
}

std::vector<std::u16string> ListDeviceNodes(const GUID* classGuid, const std::u16string& enumerator, bool presentOnly,
                                            DWORD* error) {
    std::vector<std::u16string> ids;
    RegKey root;
    LONG rc = OpenMachineKey(kEnumKey, KEY_READ, root);
    if (error) *error = rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : static_cast<DWORD>(rc);
    if (rc != ERROR_SUCCESS) return ids;
    for (const auto& enumName : SubKeyNames(root.Get())) {
        if (!enumerator.empty() && !SameTextNoCase(enumName, enumerator)) continue;
        RegKey enumKey;
        // A key below Enum that cannot be opened is passed over without being reported through
        // error, which tells only of opening Enum itself.
        if (RegOpenKeyExW(root.Get(), enumName.c_str(), 0, KEY_READ, enumKey.Put()) != ERROR_SUCCESS) continue;
        for (const auto& deviceName : SubKeyNames(enumKey.Get())) {
            RegKey deviceKey;
            if (RegOpenKeyExW(enumKey.Get(), deviceName.c_str(), 0, KEY_READ, deviceKey.Put()) != ERROR_SUCCESS)
                continue;
            for (const auto& instanceName : SubKeyNames(deviceKey.Get())) {
                RegKey node;
                if (RegOpenKeyExW(deviceKey.Get(), instanceName.c_str(), 0, KEY_READ, node.Put()) != ERROR_SUCCESS)
                    continue;
                if (presentOnly) {
                    DWORD present = 0;
                    // A node without a Present value counts as not present.
                    if (!ReadDword(node.Get(), u"Present", present) || present == 0) continue;
                }
                if (classGuid) {
                    std::u16string text;
                    GUID guid;
                    // A missing or malformed ClassGUID matches no class; such a node is listed
                    // only when no class is asked for.
                    if (!ReadText(node.Get(), u"ClassGUID", text) || !GuidFromString(text, guid) ||
                        !(guid == *classGuid))
                        continue;
                }
                ids.push_back(enumName + u"\\" + deviceName + u"\\" + instanceName);
            }
        }
    }
    return ids;
}

namespace {

std::string FirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Field 22 of /proc/<pid>/stat: the start time in clock ticks since boot;
// empty when there is no such process.
std::string StartTicks(long pid) {
    std::string stat = FirstLine("/proc/" + std::to_string(pid) + "/stat");
    // The command name in parentheses may itself hold blanks and ')', so fields are counted from
    // the last ')'. Skipping ") " lands on field 3: in "42 (a b) S 1" the first one read is "S".
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 > stat.size()) return std::string();
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22) return field;
    return std::string();
}

// The boot ID is needed because pids and start ticks can repeat after a reboot; the ticks tell
// apart two processes that had the same pid in one boot.
std::string Token(long pid) {
    return FirstLine("/proc/sys/kernel/random/boot_id") + " " + std::to_string(pid) + " " + StartTicks(pid);
}

}  // namespace

std::u16string OwnerTokenOfThisProcess() {
    return Utf8ToUtf16(Token(static_cast<long>(getpid())), Utf8Invalid::Latin1);
}

// Rebuilds the token for the pid it names and compares the whole text, so a reused pid or another
// boot counts as gone.
bool OwnerIsAlive(const std::u16string& token) {
    std::string text;
    if (!Utf16ToUtf8(token, &text)) return false;
    std::istringstream fields(text);
    std::string boot, pidText, ticks;
    // All three fields are required: a token without ticks would equal the one built for a process
    // that no longer exists. Nine digits at most keep the pid within a 32-bit long.
    if (!(fields >> boot >> pidText >> ticks) || pidText.size() > 9 ||
        pidText.find_first_not_of("0123456789") != std::string::npos)
        return false;
    long pid = std::strtol(pidText.c_str(), nullptr, 10);
    return pid > 0 && Token(pid) == text;
}

// Also false when the node cannot be opened; token is written only on success.
bool HasInstallOwner(const std::u16string& instanceId, std::u16string* token) {
    RegKey node;
    std::u16string owner;
    if (OpenMachineKey(EnumPath(instanceId), KEY_READ, node) != ERROR_SUCCESS ||
        !ReadText(node.Get(), kInstallOwnerValue, owner))
        return false;
    if (token) *token = owner;
    return true;
}

LONG DeleteNode(const std::u16string& instanceId) {
    RegKey node;
    std::u16string driver;
    if (OpenMachineKey(EnumPath(instanceId), KEY_READ, node) == ERROR_SUCCESS &&
        ReadText(node.Get(), u"Driver", driver) && !driver.empty() && driver.find(u"..") == std::u16string::npos) {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::u16string(kClassKey) + u"\\" + driver).c_str());
    }
    node.Reset();
    return RegDeleteTreeW(HKEY_LOCAL_MACHINE, EnumPath(instanceId).c_str());
}

std::vector<std::u16string> DeviceIds(const std::u16string& instanceId) {
    std::vector<std::u16string> ids, compatible;
    RegKey node;
    if (OpenMachineKey(EnumPath(instanceId), KEY_READ, node) != ERROR_SUCCESS) return ids;
    ReadMultiText(node.Get(), u"HardwareID", ids);
    ReadMultiText(node.Get(), u"CompatibleIDs", compatible);
    ids.insert(ids.end(), compatible.begin(), compatible.end());
    return ids;
}

std::vector<GUID> ClassGuidsForName(const std::u16string& className) {
    std::vector<GUID> guids;
    // Added without looking at the hive, so the name resolves even when Control\Class has no
    // record of it.
    if (SameTextNoCase(className, u"SmartCardReader")) guids.push_back(GUID_DEVCLASS_SMARTCARDREADER);
    RegKey classes;
    if (OpenMachineKey(kClassKey, KEY_READ, classes) != ERROR_SUCCESS) return guids;
    for (const auto& name : SubKeyNames(classes.Get())) {
        GUID guid;
        RegKey classKey;
        std::u16string recorded;
        if (!GuidFromString(name, guid) ||
            RegOpenKeyExW(classes.Get(), name.c_str(), 0, KEY_READ, classKey.Put()) != ERROR_SUCCESS ||
            !ReadText(classKey.Get(), u"Class", recorded) || !SameTextNoCase(recorded, className))
            continue;
        bool known = false;
        // The built-in class may be recorded in the hive too and must not be listed twice.
        for (const auto& g : guids) known = known || g == guid;
        if (!known) guids.push_back(guid);
    }
    return guids;
}

// A recorded name wins over the built-in one; an unknown class gives an empty string.
std::u16string ClassNameForGuid(const GUID& guid) {
    RegKey classKey;
    std::u16string name;
    if (OpenMachineKey(std::u16string(kClassKey) + u"\\" + GuidToString(guid), KEY_READ, classKey) == ERROR_SUCCESS &&
        ReadText(classKey.Get(), u"Class", name) && !name.empty())
        return name;
    return guid == GUID_DEVCLASS_SMARTCARDREADER ? std::u16string(u"SmartCardReader") : std::u16string();
}

}  // namespace zelvsc::devinst
