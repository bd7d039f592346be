// Driver lists, INF classes and driver binding.

#include <climits>
#include <cstdlib>
#include <cstring>

#include "device_set.h"
#include "driver_store.h"
#include "inf_driver.h"
#include "reg_util.h"
#include "text_utf.h"

#include <sys/stat.h>

using namespace zelvsc::devinst;
using zelvsc::RegKey;
using zelvsc::Utf16ToUtf8;
using zelvsc::Utf8Invalid;
using zelvsc::Utf8ToUtf16;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Hands out pointers into the element itself, both the list and its built flag, so they hold no
// longer than the element does. built is left untouched when null is returned.
std::vector<DriverEntry>* ListFor(DeviceSet& set, PSP_DEVINFO_DATA data, DWORD type, bool*& built) {
    DeviceElement* element = FindElement(set, data);
    if (!element) return nullptr;
    if (type == SPDIT_COMPATDRIVER) {
        built = &element->compatBuilt;
        return &element->compatDrivers;
    }
    if (type == SPDIT_CLASSDRIVER) {
        built = &element->classBuilt;
        return &element->classDrivers;
    }
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
}

// The driver list of a device of a set by its handle, with the last error
// set when there is none. The caller holds the API lock.
std::vector<DriverEntry>* ListFor(HDEVINFO handle, PSP_DEVINFO_DATA data, DWORD type, bool*& built) {
    DeviceSet* set = FindSet(handle);
    if (!set) {
        Fail(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return ListFor(*set, data, type, built);
}

// Cuts the text to LINE_LEN - 1 characters so that the terminating NUL fits in the fixed arrays of
// SP_DRVINFO_DATA.
void CopyText(WCHAR* out, const std::u16string& text) {
    size_t n = std::min<size_t>(text.size(), LINE_LEN - 1);
    std::memcpy(out, text.data(), n * sizeof(WCHAR));
    out[n] = 0;
}

// narrow receives the path in UTF-8 for callers that go on working with the file. A null,
// unconvertible or empty path is a bad parameter, before the disk is touched.
DWORD ReadInf(LPCWSTR path, std::string& narrow, InfFile& inf, std::string* bytes = nullptr) {
    if (!path || !Utf16ToUtf8(path, &narrow) || narrow.empty()) return ERROR_INVALID_PARAMETER;
    return LoadInfFile(narrow, inf, bytes);
}

// stat follows symbolic links, so a link to a regular file passes; a folder or a missing file does
// not.
bool IsRegularFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool SafeForReaderConf(const std::string& path) {
    for (unsigned char c : path)
        if (c <= 0x20 || c == 0x7F || c == '"' || c == '#') return false;
    return true;
}

// Fills the digits from the right: 37 becomes 0037. Values above 9999 would lose their leading
// digits, so callers stay within 0 to 9999.
std::u16string Number4(unsigned n) {
    std::u16string s = u"0000";
    for (int i = 3; i >= 0; --i, n /= 10) s[i] = static_cast<char16_t>(u'0' + n % 10);
    return s;
}

// The driver key of a device below Control\Class\{GUID}: the one it already
// has in that class, else the first free number.
DWORD DriverKeyFor(const std::u16string& instanceId, const std::u16string& classGuid, std::u16string& driver) {
    RegKey node;
    std::u16string current;
    // The value has the form of class GUID, '\' and four digits, hence the 5 extra characters. A
    // key under another class does not match, and the device then gets a new number in the class
    // being bound.
    if (OpenMachineKey(EnumPath(instanceId), KEY_READ, node) == ERROR_SUCCESS &&
        ReadText(node.Get(), u"Driver", current) && current.size() == classGuid.size() + 5 &&
        SameTextNoCase(current.substr(0, classGuid.size()), classGuid)) {
        driver = current;
        return ERROR_SUCCESS;
    }
    // Creating the key is what claims the number: a key that was already there is merely opened,
    // its disposition is not REG_CREATED_NEW_KEY, and the next number is tried. With 0000 and 0001
    // present the device gets 0002.
    for (unsigned n = 0; n <= 9999; ++n) {
        RegKey key;
        DWORD disposition = 0;
        std::u16string candidate = classGuid + u"\\" + Number4(n);
        LONG rc = CreateMachineKey(std::u16string(kClassKey) + u"\\" + candidate, key, &disposition);
        if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
        if (disposition == REG_CREATED_NEW_KEY) {
            driver = candidate;
            return ERROR_SUCCESS;
        }
    }
    return ERROR_DEVINST_ALREADY_EXISTS;
}

}  // namespace

// Replaces an earlier list of the same type as a whole. Compatible drivers are looked up by the
// device's instance ID, class drivers by the class GUID held in the element.
BOOL SetupDiBuildDriverInfoList(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD DriverType) {
    Lock lock(ApiMutex());
    bool* built = nullptr;
    auto* list = ListFor(DeviceInfoSet, DeviceInfoData, DriverType, built);
    if (!list) return FALSE;
    DeviceElement* element = FindElement(*FindSet(DeviceInfoSet), DeviceInfoData);
    *list =
        DriverType == SPDIT_COMPATDRIVER ? CompatibleDrivers(element->instanceId) : ClassDrivers(element->classGuid);
    *built = true;
    return TRUE;
}

// Reads from the list that SetupDiBuildDriverInfoList stored in the element and builds nothing
// itself. Callers count MemberIndex up from 0 until ERROR_NO_MORE_ITEMS.
BOOL SetupDiEnumDriverInfoW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD DriverType,
                            DWORD MemberIndex, PSP_DRVINFO_DATA_W info) {
    Lock lock(ApiMutex());
    bool* built = nullptr;
    auto* list = ListFor(DeviceInfoSet, DeviceInfoData, DriverType, built);
    if (!list) return FALSE;
    if (!info) return Fail(ERROR_INVALID_PARAMETER);
    // The caller's cbSize tells how much memory may be written, so it is checked before a field is
    // set. The V1 size is accepted too, for callers whose structure ends before the date and
    // version.
    if (info->cbSize != SP_DRVINFO_DATA_V1_W_SIZE && info->cbSize != sizeof(SP_DRVINFO_DATA_V2_W))
        return Fail(ERROR_INVALID_USER_BUFFER);
    // A list that was not built, or was destroyed, looks like one that has ended.
    if (!*built || MemberIndex >= list->size()) return Fail(ERROR_NO_MORE_ITEMS);
    const DriverEntry& entry = (*list)[MemberIndex];
    info->DriverType = DriverType;
    // Keeps the entry's position in the list with the record.
    info->Reserved = MemberIndex;
    CopyText(info->Description, entry.description);
    CopyText(info->MfgName, entry.manufacturer);
    CopyText(info->ProviderName, entry.provider);
    // These two fields exist in the V2 layout alone; writing them for a V1 caller would run past
    // the end of its structure.
    if (info->cbSize == sizeof(SP_DRVINFO_DATA_V2_W)) {
        info->DriverDate = SP_DRVINFO_FILETIME{0, 0};
        info->DriverVersion = ParseDriverVersion(entry.driverVer);
    }
    return TRUE;
}

// Resets the flag together with the list, so enumeration ends at once until the list is built
// again.
BOOL SetupDiDestroyDriverInfoList(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD DriverType) {
    Lock lock(ApiMutex());
    bool* built = nullptr;
    auto* list = ListFor(DeviceInfoSet, DeviceInfoData, DriverType, built);
    if (!list) return FALSE;
    list->clear();
    *built = false;
    return TRUE;
}

// Works on the INF text and needs no device set. The outputs ClassName and ClassGuid are written
// together at the end, so a call that fails leaves both as they were.
BOOL SetupDiGetINFClassW(LPCWSTR InfName, GUID* ClassGuid, LPWSTR ClassName, DWORD ClassNameSize, PDWORD RequiredSize) {
    Lock lock(ApiMutex());
    if (!ClassGuid || !ClassName) return Fail(ERROR_INVALID_PARAMETER);
    std::string path;
    InfFile inf;
    if (DWORD err = ReadInf(InfName, path, inf); err != ERROR_SUCCESS) return Fail(err);
    InfVersion version;
    if (DWORD err = ReadInfVersion(inf, version); err != ERROR_SUCCESS) return Fail(err);
    GUID guid = version.classGuid;
    // An INF may name its class without a GUID; the first GUID registered under that name is then
    // taken, and a name without one is an unknown class.
    if (!version.hasClassGuid) {
        auto guids = ClassGuidsForName(version.className);
        if (guids.empty()) return Fail(ERROR_INVALID_CLASS);
        guid = guids[0];
    }
    DWORD needed = static_cast<DWORD>(version.className.size() + 1);
    // Set before the size check, so a caller whose buffer is too small learns the length to
    // allocate, counted in characters with the NUL.
    if (RequiredSize) *RequiredSize = needed;
    if (ClassNameSize < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(ClassName, version.className.c_str(), needed * sizeof(WCHAR));
    *ClassGuid = guid;
    return TRUE;
}

// Callers may ask twice: with a null List and size 0 they get the count in RequiredSize and
// ERROR_INSUFFICIENT_BUFFER, then call again with room. A name without GUIDs succeeds with a count
// of 0.
BOOL SetupDiClassGuidsFromNameExW(LPCWSTR ClassName, GUID* List, DWORD ListSize, PDWORD RequiredSize,
                                  LPCWSTR MachineName, void*) {
    Lock lock(ApiMutex());
    if (MachineName && *MachineName) return Fail(ERROR_INVALID_COMPUTERNAME);
    if (!ClassName || !RequiredSize || (!List && ListSize)) return Fail(ERROR_INVALID_PARAMETER);
    auto guids = ClassGuidsForName(ClassName);
    *RequiredSize = static_cast<DWORD>(guids.size());
    if (ListSize < guids.size()) return Fail(ERROR_INSUFFICIENT_BUFFER);
    for (size_t i = 0; i < guids.size(); ++i) List[i] = guids[i];
    return TRUE;
}

// Binds the INF's driver to the present devices that carry HardwareId. The INF, its two binaries
// and the device list are checked first; then the INF is staged, the class and service keys are
// written, and each device gets a driver key and its node values. Publication comes last. The API
// lock is held throughout, which PublishLocked relies on.
BOOL UpdateDriverForPlugAndPlayDevicesW(HANDLE, LPCWSTR HardwareId, LPCWSTR FullInfPath, DWORD InstallFlags,
                                        PBOOL bRebootRequired) {
    Lock lock(ApiMutex());
    // Gives the caller a defined answer even when a later check fails; nothing below asks for a
    // reboot.
    if (bRebootRequired) *bRebootRequired = FALSE;
    // The three accepted flags have no further effect here; others are refused instead of being
    // ignored.
    if (InstallFlags & ~(INSTALLFLAG_FORCE | INSTALLFLAG_READONLY | INSTALLFLAG_NONINTERACTIVE))
        return Fail(ERROR_INVALID_FLAGS);
    if (!HardwareId || !*HardwareId) return Fail(ERROR_INVALID_PARAMETER);
    std::u16string hardwareId(HardwareId);

    // Everything is checked before anything is written.
    std::string given;
    InfFile inf;
    std::string bytes;
    if (DWORD err = ReadInf(FullInfPath, given, inf, &bytes); err != ERROR_SUCCESS) return Fail(err);
    char resolved[PATH_MAX];
    // Links are resolved first, so the plugin and daemon are looked for from the folder where the
    // INF really lies, not from that of a link to it.
    if (!realpath(given.c_str(), resolved)) return Fail(ERROR_FILE_NOT_FOUND);
    std::string infPath = resolved;
    size_t slash = infPath.find_last_of('/');
    // A slash at position 0 means the INF lies in the root folder, where substr would give an
    // empty name. /opt/z/a.inf gives /opt/z.
    std::string folder = slash == 0 ? std::string("/") : infPath.substr(0, slash);
    InfVersion version;
    if (DWORD err = ReadInfVersion(inf, version); err != ERROR_SUCCESS) return Fail(err);
    GUID classGuid = version.classGuid;
    if (!version.hasClassGuid) {
        auto guids = ClassGuidsForName(version.className);
        if (guids.empty()) return Fail(ERROR_INVALID_CLASS);
        classGuid = guids[0];
    }
    auto model = FindInfModel(inf, hardwareId);
    if (!model) return Fail(ERROR_NO_COMPAT_DRIVERS);
    InfInstall install;
    if (DWORD err = ReadInfInstall(inf, *model, install); err != ERROR_SUCCESS) return Fail(err);
    std::string plugin, daemon;
    if (!Utf16ToUtf8(install.ifdHandler, &plugin) || !Utf16ToUtf8(install.serviceBinary, &daemon))
        return Fail(ERROR_INVALID_PARAMETER);
    std::string pluginPath = LocateInfPiece(folder, plugin, InfPiece::Plugin);
    std::string daemonPath = LocateInfPiece(folder, daemon, InfPiece::Daemon);
    // Both binaries must exist before the first write, or the registry would name a driver or
    // service that cannot be loaded.
    if (!IsRegularFile(pluginPath) || !IsRegularFile(daemonPath)) return Fail(ERROR_FILE_NOT_FOUND);
    // pcscd's reader configuration cannot carry blanks, quotes or '#'.
    if (!SafeForReaderConf(pluginPath)) return Fail(ERROR_INVALID_NAME);

    std::vector<std::u16string> devices;
    // The null class and empty enumerator leave the list unfiltered, because a new device may have
    // no driver yet; just present nodes are wanted.
    for (const auto& id : ListDeviceNodes(nullptr, u"", true)) {
        // The leftover of an install that died midway is not completed here.
        std::u16string owner;
        // A node whose owner is still alive is kept: that is an install in progress, and this call
        // is the step that finishes it.
        if (HasInstallOwner(id, &owner) && !OwnerIsAlive(owner)) continue;
        bool matches = false;
        for (const auto& deviceId : DeviceIds(id)) matches = matches || SameTextNoCase(deviceId, hardwareId);
        if (matches) devices.push_back(id);
    }
    // Checked before staging, so a call that matches no device leaves no package behind.
    if (devices.empty()) return Fail(ERROR_NO_SUCH_DEVINST);

    StagedPackage package;
    // The first write. StageInf receives the very bytes that were parsed and checked above, along
    // with the path.
    if (DWORD err = StageInf(infPath, bytes, package); err != ERROR_SUCCESS) return Fail(err);
    std::u16string guidText = GuidToString(classGuid);
    {
        RegKey classKey;
        LONG rc = CreateMachineKey(std::u16string(kClassKey) + u"\\" + guidText, classKey);
        // Here and below rc carries the first failure along: later writes are skipped and that
        // code is what the caller gets.
        if (rc == ERROR_SUCCESS) rc = WriteText(classKey.Get(), u"Class", version.className);
        if (rc != ERROR_SUCCESS) return Fail(static_cast<DWORD>(rc));
    }
    {
        RegKey service;
        LONG rc = CreateMachineKey(std::u16string(kServicesKey) + u"\\" + install.serviceName, service);
        if (rc == ERROR_SUCCESS)
            rc = WriteText(service.Get(), u"ImagePath", Utf8ToUtf16(daemonPath, Utf8Invalid::Latin1));
        if (rc == ERROR_SUCCESS) rc = WriteText(service.Get(), u"DisplayName", install.serviceDisplayName);
        if (rc == ERROR_SUCCESS) rc = WriteDword(service.Get(), u"Type", install.serviceType);
        if (rc == ERROR_SUCCESS) rc = WriteDword(service.Get(), u"Start", install.startType);
        if (rc == ERROR_SUCCESS) rc = WriteDword(service.Get(), u"ErrorControl", install.errorControl);
        if (rc != ERROR_SUCCESS) return Fail(static_cast<DWORD>(rc));
    }
    for (const auto& id : devices) {
        std::u16string driver;
        if (DWORD err = DriverKeyFor(id, guidText, driver); err != ERROR_SUCCESS) return Fail(err);
        RegKey driverKey, node;
        // Opens the key that DriverKeyFor chose, whether the device had it already or it was
        // created a moment ago.
        LONG rc = CreateMachineKey(std::u16string(kClassKey) + u"\\" + driver, driverKey);
        if (rc == ERROR_SUCCESS) rc = WriteText(driverKey.Get(), u"DriverDesc", model->description);
        if (rc == ERROR_SUCCESS) rc = WriteText(driverKey.Get(), u"ProviderName", version.provider);
        if (rc == ERROR_SUCCESS) rc = WriteText(driverKey.Get(), u"DriverVersion", version.driverVer);
        if (rc == ERROR_SUCCESS)
            rc = WriteText(driverKey.Get(), u"InfPath", Utf8ToUtf16(package.infPath, Utf8Invalid::Latin1));
        if (rc == ERROR_SUCCESS) rc = WriteText(driverKey.Get(), u"InfSection", install.section);
        if (rc == ERROR_SUCCESS) rc = WriteText(driverKey.Get(), u"MatchingDeviceId", hardwareId);
        if (rc == ERROR_SUCCESS) rc = WriteText(driverKey.Get(), u"DriverPackage", package.name);
        if (rc == ERROR_SUCCESS)
            rc = WriteText(driverKey.Get(), u"IfdHandler", Utf8ToUtf16(pluginPath, Utf8Invalid::Latin1));
        // The driver key is complete before the node is touched, so a failure up to here leaves
        // the node without a reference to a half-filled key.
        if (rc == ERROR_SUCCESS) rc = OpenMachineKey(EnumPath(id), KEY_ALL_ACCESS, node);
        if (rc == ERROR_SUCCESS) rc = WriteText(node.Get(), u"ClassGUID", guidText);
        if (rc == ERROR_SUCCESS) rc = WriteText(node.Get(), u"Class", version.className);
        if (rc == ERROR_SUCCESS) rc = WriteText(node.Get(), u"Driver", driver);
        if (rc == ERROR_SUCCESS) rc = WriteText(node.Get(), u"Mfg", model->manufacturer);
        if (rc == ERROR_SUCCESS) rc = WriteText(node.Get(), u"DeviceDesc", model->description);
        if (rc == ERROR_SUCCESS) rc = WriteText(node.Get(), u"Service", install.serviceName);
        // Bound: the node is a finished device from now on.
        if (rc == ERROR_SUCCESS) {
            // Done after the other node values, since VirtualReadersLocked skips nodes that carry
            // an owner: a half-bound device is thus not taken for a reader. The value is absent
            // when a finished device is bound again, which is no error.
            rc = RegDeleteValueW(node.Get(), kInstallOwnerValue);
            if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
        }
        if (rc != ERROR_SUCCESS) return Fail(static_cast<DWORD>(rc));
    }
    // Comes after the loop because publishing lists the readers from the registry and must find
    // the nodes bound and without owners.
    PublishLocked();
    return TRUE;
}
