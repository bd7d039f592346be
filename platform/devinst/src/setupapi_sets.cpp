// Device sets, elements, properties, the class installer and CM.

#include <cstring>

#include "device_set.h"
#include "reg_util.h"
#include "text_utf.h"

using namespace zelvsc::devinst;
using zelvsc::RegKey;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// A null or empty machine name means this machine; callers refuse others, as the registry read
// here is the local one.
bool IsLocalMachine(LPCWSTR machine) { return !machine || !*machine; }

// A plain device name: printable ASCII without blanks, '\' or ','.
bool IsDeviceName(const std::u16string& name) {
    // The cap applies to one part of an instance ID, so IsInstanceId accepts up to three such
    // parts.
    if (name.empty() || name.size() > 200) return false;
    for (char16_t c : name)
        if (c <= 0x20 || c >= 0x7F || c == u'\\' || c == u',') return false;
    return true;
}

// Accepts exactly three device names joined by '\', such as ROOT\ZEL\0000. A fourth part fails
// because the rest after the second '\' would then contain a '\', which IsDeviceName refuses.
bool IsInstanceId(const std::u16string& id) {
    size_t first = id.find(u'\\');
    // A missing first separator is passed on as npos, so the one test below covers both.
    size_t second = first == std::u16string::npos ? first : id.find(u'\\', first + 1);
    if (second == std::u16string::npos) return false;
    return IsDeviceName(id.substr(0, first)) && IsDeviceName(id.substr(first + 1, second - first - 1)) &&
           IsDeviceName(id.substr(second + 1));
}

// Writes digits from the right, so 12 becomes 0012; the caller keeps n at 9999 or less.
std::u16string Number4(unsigned n) {
    std::u16string s = u"0000";
    for (int i = 3; i >= 0; --i, n /= 10) s[i] = static_cast<char16_t>(u'0' + n % 10);
    return s;
}

// Maps a property to its registry value and type, or null for one not supported, in which case
// type stays unset. Service, Class, ClassGUID, Driver and Mfg are read-only here because binding a
// driver writes them.
const char16_t* PropertyValueName(DWORD property, DWORD& type, bool& writable) {
    writable = false;
    switch (property) {
    case SPDRP_DEVICEDESC: type = REG_SZ, writable = true; return u"DeviceDesc";
    case SPDRP_HARDWAREID: type = REG_MULTI_SZ, writable = true; return u"HardwareID";
    case SPDRP_COMPATIBLEIDS: type = REG_MULTI_SZ, writable = true; return u"CompatibleIDs";
    case SPDRP_FRIENDLYNAME: type = REG_SZ, writable = true; return u"FriendlyName";
    case SPDRP_SERVICE: type = REG_SZ; return u"Service";
    case SPDRP_CLASS: type = REG_SZ; return u"Class";
    case SPDRP_CLASSGUID: type = REG_SZ; return u"ClassGUID";
    case SPDRP_DRIVER: type = REG_SZ; return u"Driver";
    case SPDRP_MFG: type = REG_SZ; return u"Mfg";
    default: return nullptr;
    }
}

// For functions that return a set: their failure value is INVALID_HANDLE_VALUE, not FALSE.
HDEVINFO FailHandle(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

// The values of a node as SetupDiCreateDeviceInfoW makes it.
std::vector<zelvsc::RegValueData> NewNodeValues(const GUID& classGuid, LPCWSTR description) {
    auto text = [](const char16_t* name, const std::u16string& value) {
        // Stored with its NUL and counted in bytes: a text of 2 characters becomes 6 bytes.
        std::u16string withNul = value + u'\0';
        const auto* bytes = reinterpret_cast<const BYTE*>(withNul.data());
        return zelvsc::RegValueData{name, REG_SZ, std::vector<BYTE>(bytes, bytes + withNul.size() * 2)};
    };
    std::vector<zelvsc::RegValueData> values;
    // The node starts as not present; DIF_REGISTERDEVICE later sets this to 1.
    values.push_back(zelvsc::RegValueData{u"Present", REG_DWORD, {0, 0, 0, 0}});
    values.push_back(text(u"ClassGUID", GuidToString(classGuid)));
    std::u16string className = ClassNameForGuid(classGuid);
    if (!className.empty()) values.push_back(text(u"Class", className));
    if (description) values.push_back(text(u"DeviceDesc", description));
    // Marks the node as being installed by this process. Binding a driver removes the mark; if the
    // process dies first, RepairDeviceNodes finds a dead owner and deletes the node.
    values.push_back(text(kInstallOwnerValue, OwnerTokenOfThisProcess()));
    return values;
}

}  // namespace

// Takes a snapshot: the matching nodes are copied into a new set, and nodes created later by
// others do not show up in it. No match gives an empty set, not a failure.
HDEVINFO SetupDiGetClassDevsExW(const GUID* ClassGuid, LPCWSTR Enumerator, HANDLE, DWORD Flags, HDEVINFO DeviceInfoSet,
                                LPCWSTR MachineName, void*) {
    Lock lock(ApiMutex());
    if (!IsLocalMachine(MachineName)) return FailHandle(ERROR_INVALID_COMPUTERNAME);
    // Adding the result to an existing set is not supported, so a caller's set is refused instead
    // of being left unchanged without notice.
    if (DeviceInfoSet && DeviceInfoSet != INVALID_HANDLE_VALUE) return FailHandle(ERROR_INVALID_PARAMETER);
    // DIGCF_DEFAULT is refused although it is a known flag; DIGCF_PROFILE is accepted but changes
    // nothing below.
    if (Flags & ~(DIGCF_DEFAULT | DIGCF_PRESENT | DIGCF_ALLCLASSES | DIGCF_PROFILE) || (Flags & DIGCF_DEFAULT))
        return FailHandle(ERROR_INVALID_FLAGS);
    bool allClasses = Flags & DIGCF_ALLCLASSES;
    if (!allClasses && !ClassGuid) return FailHandle(ERROR_INVALID_PARAMETER);
    DeviceSet set;
    // A set for all classes stays without a class, and SetupDiCreateDeviceInfoW then accepts a
    // device of whatever class in it.
    if (!allClasses) {
        set.classGuid = *ClassGuid;
        set.hasClass = true;
    }
    std::u16string enumerator = Enumerator ? std::u16string(Enumerator) : std::u16string();
    DWORD error = ERROR_SUCCESS;
    auto ids = ListDeviceNodes(allClasses ? nullptr : ClassGuid, enumerator, Flags & DIGCF_PRESENT, &error);
    // An unreadable machine hive is no empty one.
    if (error != ERROR_SUCCESS) return FailHandle(error);
    for (const auto& id : ids) {
        DeviceElement element;
        element.instanceId = id;
        element.devInst = DevInstFor(id);
        RegKey node;
        std::u16string guidText;
        // A node without a readable class GUID is still listed; its element then keeps the GUID it
        // was constructed with.
        if (OpenMachineKey(EnumPath(id), KEY_READ, node) == ERROR_SUCCESS &&
            ReadText(node.Get(), u"ClassGUID", guidText))
            GuidFromString(guidText, element.classGuid);
        // The node was there before this set, so DIF_REGISTERDEVICE is refused for it and
        // destroying the set does not delete it.
        element.registered = true;
        set.elements.push_back(std::move(element));
    }
    SetLastError(ERROR_SUCCESS);
    return NewSet(std::move(set));
}

HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, LPCWSTR Enumerator, HANDLE hwndParent, DWORD Flags) {
    return SetupDiGetClassDevsExW(ClassGuid, Enumerator, hwndParent, Flags, nullptr, nullptr, nullptr);
}

// Starts an empty set for devices about to be created. A class given here binds the set: creating
// a device of another class in it fails with ERROR_CLASS_MISMATCH.
HDEVINFO SetupDiCreateDeviceInfoList(const GUID* ClassGuid, HANDLE) {
    Lock lock(ApiMutex());
    DeviceSet set;
    if (ClassGuid) {
        set.classGuid = *ClassGuid;
        set.hasClass = true;
    }
    return NewSet(std::move(set));
}

// Ends the life of a set and does the work that was put off until then: it deletes unfinished
// nodes and publishes reader changes.
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
    Lock lock(ApiMutex());
    DeviceSet* set = FindSet(DeviceInfoSet);
    if (!set) return Fail(ERROR_INVALID_HANDLE);
    // Nodes created in this set and never registered go away with it.
    for (const auto& element : set->elements)
        if (element.createdHere && !element.registered) DeleteNode(element.instanceId);
    // Copied out first, because the set is gone after DeleteSet.
    bool publish = set->readersChanged;
    DeleteSet(DeviceInfoSet);
    // Publishing here, once, lets several removals through one set share a single rewrite of the
    // reader configuration and a single pcscd refresh.
    if (publish) PublishLocked();
    return TRUE;
}

BOOL SetupDiGetDeviceInfoListDetailW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_LIST_DETAIL_DATA_W detail) {
    Lock lock(ApiMutex());
    DeviceSet* set = FindSet(DeviceInfoSet);
    if (!set) return Fail(ERROR_INVALID_HANDLE);
    if (!detail) return Fail(ERROR_INVALID_PARAMETER);
    if (detail->cbSize != sizeof(SP_DEVINFO_LIST_DETAIL_DATA_W)) return Fail(ERROR_INVALID_USER_BUFFER);
    // A zero GUID tells the caller that the set is not tied to one class.
    detail->ClassGuid = set->hasClass ? set->classGuid : GUID{};
    detail->RemoteMachineHandle = 0;
    std::memset(detail->RemoteMachineName, 0, sizeof detail->RemoteMachineName);
    return TRUE;
}

// Creates the registry node at once, but as not present and marked with its owner. It becomes a
// lasting device through DIF_REGISTERDEVICE; otherwise it is deleted when the set is destroyed.
BOOL SetupDiCreateDeviceInfoW(HDEVINFO DeviceInfoSet, LPCWSTR DeviceName, const GUID* ClassGuid, LPCWSTR Description,
                              HANDLE, DWORD CreationFlags, PSP_DEVINFO_DATA DeviceInfoData) {
    Lock lock(ApiMutex());
    DeviceSet* set = FindSet(DeviceInfoSet);
    if (!set) return Fail(ERROR_INVALID_HANDLE);
    if (!DeviceName || !ClassGuid) return Fail(ERROR_INVALID_PARAMETER);
    if (CreationFlags & ~(DICD_GENERATE_ID | DICD_INHERIT_CLASSDRVS)) return Fail(ERROR_INVALID_FLAGS);
    if (DeviceInfoData && DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
    // Checked before the node is written, so a mismatch leaves nothing in the registry.
    if (set->hasClass && !(set->classGuid == *ClassGuid)) return Fail(ERROR_CLASS_MISMATCH);

    // The node is written whole in one change of the hive: a crash leaves
    // either no node or a complete one that names its (then dead) owner.
    std::u16string name(DeviceName);
    std::u16string instanceId;
    auto values = NewNodeValues(*ClassGuid, Description);
    if (CreationFlags & DICD_GENERATE_ID) {
        if (!IsDeviceName(name)) return Fail(ERROR_INVALID_DEVINST_NAME);
        std::u16string base = u"ROOT\\" + FoldAscii(name) + u"\\";
        // Creation fails with ERROR_ALREADY_EXISTS instead of opening an existing key, so trying
        // and claiming a number are one step and no other process can take it in between. With
        // 0000 and 0001 present the device gets 0002. Other errors end the search.
        for (unsigned n = 0; n <= 9999 && instanceId.empty(); ++n) {
            LONG rc =
                zelvsc::RegCreateNewKeyWithValues(HKEY_LOCAL_MACHINE, EnumPath(base + Number4(n)).c_str(), values);
            if (rc == ERROR_SUCCESS) instanceId = base + Number4(n);
            else if (rc != ERROR_ALREADY_EXISTS) return Fail(static_cast<DWORD>(rc));
        }
        // The 10000 numbers for this name are used up.
        if (instanceId.empty()) return Fail(ERROR_DEVINST_ALREADY_EXISTS);
    } else {
        // Without DICD_GENERATE_ID the caller gives the whole instance ID, which is stored as
        // written, without folding its case.
        if (!IsInstanceId(name)) return Fail(ERROR_INVALID_DEVINST_NAME);
        LONG rc = zelvsc::RegCreateNewKeyWithValues(HKEY_LOCAL_MACHINE, EnumPath(name).c_str(), values);
        // Translated into the device installer's own code, the same one that exhausted numbers
        // give.
        if (rc == ERROR_ALREADY_EXISTS) return Fail(ERROR_DEVINST_ALREADY_EXISTS);
        if (rc != ERROR_SUCCESS) return Fail(static_cast<DWORD>(rc));
        instanceId = name;
    }
    DeviceElement element;
    element.instanceId = instanceId;
    element.classGuid = *ClassGuid;
    element.devInst = DevInstFor(instanceId);
    // Together with registered still being unset, this is what makes SetupDiDestroyDeviceInfoList
    // delete the node.
    element.createdHere = true;
    set->elements.push_back(std::move(element));
    // The new element was appended, so its index is the last one.
    if (DeviceInfoData) FillData(*set, set->elements.size() - 1, DeviceInfoData);
    return TRUE;
}

// Callers count MemberIndex up from 0 until ERROR_NO_MORE_ITEMS. The size check comes first
// because FillData writes into the caller's structure.
BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, PSP_DEVINFO_DATA DeviceInfoData) {
    Lock lock(ApiMutex());
    DeviceSet* set = FindSet(DeviceInfoSet);
    if (!set) return Fail(ERROR_INVALID_HANDLE);
    if (!DeviceInfoData) return Fail(ERROR_INVALID_PARAMETER);
    if (DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
    if (MemberIndex >= set->elements.size()) return Fail(ERROR_NO_MORE_ITEMS);
    FillData(*set, MemberIndex, DeviceInfoData);
    return TRUE;
}

BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, LPWSTR Buffer, DWORD Size,
                                 PDWORD RequiredSize) {
    Lock lock(ApiMutex());
    DeviceSet* set = FindSet(DeviceInfoSet);
    if (!set) return Fail(ERROR_INVALID_HANDLE);
    DeviceElement* element = FindElement(*set, DeviceInfoData);
    if (!element) return FALSE;
    DWORD needed = static_cast<DWORD>(element->instanceId.size() + 1);
    // Set before the buffer is judged, so a call with a null Buffer is the way to ask for the
    // length, in characters with the NUL.
    if (RequiredSize) *RequiredSize = needed;
    if (!Buffer || Size < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(Buffer, element->instanceId.c_str(), needed * sizeof(WCHAR));
    return TRUE;
}

// A null Buffer with size 0 deletes the property. The bytes go into the registry as given, so the
// caller supplies the terminating NULs of texts and lists.
BOOL SetupDiSetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       const BYTE* Buffer, DWORD Size) {
    Lock lock(ApiMutex());
    DeviceSet* set = FindSet(DeviceInfoSet);
    if (!set) return Fail(ERROR_INVALID_HANDLE);
    DeviceElement* element = FindElement(*set, DeviceInfoData);
    if (!element) return FALSE;
    DWORD type;
    bool writable;
    const char16_t* valueName = PropertyValueName(Property, type, writable);
    if (!valueName || !writable) return Fail(ERROR_INVALID_REG_PROPERTY);
    if (!Buffer && Size) return Fail(ERROR_INVALID_PARAMETER);
    RegKey node;
    LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, EnumPath(element->instanceId).c_str(), 0, KEY_ALL_ACCESS, node.Put());
    if (rc == ERROR_FILE_NOT_FOUND) return Fail(ERROR_NO_SUCH_DEVINST);
    if (rc != ERROR_SUCCESS) return Fail(static_cast<DWORD>(rc));
    // The type comes from the property table, not from the caller, which has no parameter for it.
    rc = Buffer ? RegSetValueExW(node.Get(), valueName, 0, type, Buffer, Size) : RegDeleteValueW(node.Get(), valueName);
    // Deleting a property that was not set counts as success, because the wanted state is already
    // there.
    if (rc != ERROR_SUCCESS && !(rc == ERROR_FILE_NOT_FOUND && !Buffer)) return Fail(static_cast<DWORD>(rc));
    return TRUE;
}

// Reads in two steps, the size and then the data, so that a buffer too small gets the needed size
// back and is not written to. Read-only properties are allowed here.
BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       PDWORD Type, PBYTE Buffer, DWORD Size, PDWORD RequiredSize) {
    Lock lock(ApiMutex());
    DeviceSet* set = FindSet(DeviceInfoSet);
    if (!set) return Fail(ERROR_INVALID_HANDLE);
    DeviceElement* element = FindElement(*set, DeviceInfoData);
    if (!element) return FALSE;
    DWORD type;
    bool writable;
    const char16_t* valueName = PropertyValueName(Property, type, writable);
    if (!valueName) return Fail(ERROR_INVALID_REG_PROPERTY);
    if (!Buffer && Size) return Fail(ERROR_INVALID_USER_BUFFER);
    RegKey node;
    if (OpenMachineKey(EnumPath(element->instanceId), KEY_READ, node) != ERROR_SUCCESS)
        return Fail(ERROR_NO_SUCH_DEVINST);
    DWORD stored = 0, needed = 0;
    // A known property without a stored value is reported as ERROR_INVALID_DATA, which lets
    // callers tell it from an unknown property.
    if (RegQueryValueExW(node.Get(), valueName, nullptr, &stored, nullptr, &needed) != ERROR_SUCCESS)
        return Fail(ERROR_INVALID_DATA);
    if (RequiredSize) *RequiredSize = needed;
    if (Type) *Type = stored;
    // RequiredSize and Type are already set at this point, so a call without a buffer serves as
    // the size query.
    if (!Buffer || Size < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
    DWORD got = Size;
    LONG rc = RegQueryValueExW(node.Get(), valueName, nullptr, Type, Buffer, &got);
    // The value may have grown since its size was asked; the caller then gets the newer size and
    // can try again.
    if (rc == ERROR_MORE_DATA) {
        if (RequiredSize) *RequiredSize = got;
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    if (rc != ERROR_SUCCESS) return Fail(ERROR_INVALID_DATA);
    if (RequiredSize) *RequiredSize = got;
    return TRUE;
}

// Stores the parameters in the element, where a later DIF_REMOVE reads them; nothing is removed
// yet.
BOOL SetupDiSetClassInstallParamsW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                   PSP_CLASSINSTALL_HEADER Params, DWORD ParamsSize) {
    Lock lock(ApiMutex());
    DeviceSet* set = FindSet(DeviceInfoSet);
    if (!set) return Fail(ERROR_INVALID_HANDLE);
    DeviceElement* element = FindElement(*set, DeviceInfoData);
    if (!element) return FALSE;
    if (!Params) {
        if (ParamsSize) return Fail(ERROR_INVALID_PARAMETER);
        // Dropping the parameters brings back the default, under which DIF_REMOVE deletes the
        // node.
        element->hasRemoveParams = false;
        return TRUE;
    }
    if (Params->cbSize != sizeof(SP_CLASSINSTALL_HEADER)) return Fail(ERROR_INVALID_USER_BUFFER);
    // The full size is checked before the copy below, which reads past the header that Params
    // points to.
    if (Params->InstallFunction != DIF_REMOVE || ParamsSize != sizeof(SP_REMOVEDEVICE_PARAMS))
        return Fail(ERROR_INVALID_PARAMETER);
    SP_REMOVEDEVICE_PARAMS params;
    std::memcpy(&params, Params, sizeof params);
    if (params.Scope != DI_REMOVEDEVICE_GLOBAL && params.Scope != DI_REMOVEDEVICE_CONFIGSPECIFIC)
        return Fail(ERROR_INVALID_FLAGS);
    // Kept as a copy, so the caller's memory need not outlive this call.
    element->removeParams = params;
    element->hasRemoveParams = true;
    return TRUE;
}

// Carries out registration and removal. Both need the node to exist, so it is opened before the
// two paths part. Registration makes the node present; removal deletes it or marks it not present,
// and leaves the publishing to SetupDiDestroyDeviceInfoList.
BOOL SetupDiCallClassInstaller(DI_FUNCTION InstallFunction, HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData) {
    Lock lock(ApiMutex());
    DeviceSet* set = FindSet(DeviceInfoSet);
    if (!set) return Fail(ERROR_INVALID_HANDLE);
    // Other functions have no handler here, and this code tells the caller that the default action
    // applies.
    if (InstallFunction != DIF_REGISTERDEVICE && InstallFunction != DIF_REMOVE) return Fail(ERROR_DI_DO_DEFAULT);
    DeviceElement* element = FindElement(*set, DeviceInfoData);
    if (!element) return FALSE;
    RegKey node;
    LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, EnumPath(element->instanceId).c_str(), 0, KEY_ALL_ACCESS, node.Put());
    if (rc == ERROR_FILE_NOT_FOUND) return Fail(ERROR_NO_SUCH_DEVINST);
    if (rc != ERROR_SUCCESS) return Fail(static_cast<DWORD>(rc));

    if (InstallFunction == DIF_REGISTERDEVICE) {
        // Covers a second registration as well as elements that came from SetupDiGetClassDevsExW.
        if (element->registered) return Fail(ERROR_DEVINST_ALREADY_EXISTS);
        rc = WriteDword(node.Get(), u"Present", 1);
        if (rc != ERROR_SUCCESS) return Fail(static_cast<DWORD>(rc));
        // From here on the node outlives its set. Its owner mark stays until a driver is bound.
        element->registered = true;
        return TRUE;
    }
    // The handle is closed before the node is deleted. The owner mark is looked up before that as
    // well, since deletion takes it away.
    node.Reset();
    // A node still being installed was never published as a reader.
    bool wasReader = !HasInstallOwner(element->instanceId);
    // Without stored parameters the removal is global. A configuration-specific one keeps the node
    // and its values and just sets Present to 0.
    bool global = !element->hasRemoveParams || element->removeParams.Scope == DI_REMOVEDEVICE_GLOBAL;
    if (global) {
        rc = DeleteNode(element->instanceId);
        // A node that is already gone counts as removed.
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return Fail(static_cast<DWORD>(rc));
    } else {
        RegKey again;
        if (OpenMachineKey(EnumPath(element->instanceId), KEY_ALL_ACCESS, again) == ERROR_SUCCESS)
            WriteDword(again.Get(), u"Present", 0);
    }
    // The node no longer needs cleaning up when the set goes.
    element->registered = true;
    // Remembered in the set and acted on when the set is destroyed, so a caller that keeps the set
    // open delays the update.
    if (wasReader) set->readersChanged = true;
    return TRUE;
}

CONFIGRET CM_Get_Device_ID_ExW(DEVINST dnDevInst, LPWSTR Buffer, ULONG BufferLen, ULONG ulFlags, HMACHINE hMachine) {
    Lock lock(ApiMutex());
    if (ulFlags != 0) return CR_INVALID_FLAG;
    if (hMachine != 0) return CR_INVALID_MACHINENAME;
    if (!Buffer) return CR_INVALID_POINTER;
    std::u16string id;
    // A number that stands for no instance ID is an invalid device; one whose node has since been
    // deleted gets CR_NO_SUCH_DEVNODE below.
    if (!InstanceIdFor(dnDevInst, id)) return CR_INVALID_DEVNODE;
    RegKey node;
    if (OpenMachineKey(EnumPath(id), KEY_READ, node) != ERROR_SUCCESS) return CR_NO_SUCH_DEVNODE;
    // The length is in characters and the NUL is optional: ROOT\ZEL\0000 has 13, so a buffer of 12
    // is too small, 13 is filled without a NUL and 14 gets one.
    if (BufferLen < id.size()) return CR_BUFFER_SMALL;
    std::memcpy(Buffer, id.data(), id.size() * sizeof(WCHAR));
    if (BufferLen > id.size()) Buffer[id.size()] = 0;
    return CR_SUCCESS;
}
