#pragma once
// Device sets and their elements, shared by the SetupAPI entry points.

#include <mutex>
#include <string>
#include <vector>

#include "platform/devinst.h"

namespace zelvsc::devinst {

struct DriverEntry {
    std::u16string description;
    std::u16string manufacturer;
    std::u16string provider;
    std::u16string driverVer;
    std::u16string package;
    std::string infPath;       // the staged copy
    std::string sourceFolder;  // where the INF was staged from
    std::u16string installSection;
    std::u16string matchingId;
    std::string pluginPath;  // empty when the INF names no usable plugin
};

struct DeviceElement {
    std::u16string instanceId;
    GUID classGuid{};
    DEVINST devInst = 0;
    bool createdHere = false;
    bool registered = false;
    bool hasRemoveParams = false;
    SP_REMOVEDEVICE_PARAMS removeParams{};
    bool compatBuilt = false;
    std::vector<DriverEntry> compatDrivers;
    bool classBuilt = false;
    std::vector<DriverEntry> classDrivers;
};

struct DeviceSet {
    GUID classGuid{};
    bool hasClass = false;
    std::vector<DeviceElement> elements;
    bool readersChanged = false;
};

// All entry points hold this lock for the whole call.
std::recursive_mutex& ApiMutex();

HDEVINFO NewSet(DeviceSet set);
DeviceSet* FindSet(HDEVINFO handle);
void DeleteSet(HDEVINFO handle);

// The element a SP_DEVINFO_DATA names, or null (last error set).
DeviceElement* FindElement(DeviceSet& set, const SP_DEVINFO_DATA* data);
void FillData(const DeviceSet& set, size_t index, SP_DEVINFO_DATA* data);

// The process-wide number of a device node, and back.
DEVINST DevInstFor(const std::u16string& instanceId);
bool InstanceIdFor(DEVINST devInst, std::u16string& instanceId);

// Present (or all) device nodes of a class (or of every class), in device
// order; enumerator filters by the first part of the instance ID.
// error, when given, is set to ERROR_SUCCESS, or to why the machine hive
// could not be read (a hive without device nodes is no error).
std::vector<std::u16string> ListDeviceNodes(const GUID* classGuid, const std::u16string& enumerator, bool presentOnly,
                                            DWORD* error = nullptr);

// A node that SetupDiCreateDeviceInfoW made carries the value "InstallOwner"
// naming the process that creates it (boot, pid and start time) until its
// driver is bound. Such a node is no virtual reader; once its owner is gone
// it is the leftover of an install that died midway.
inline const char16_t kInstallOwnerValue[] = u"InstallOwner";
std::u16string OwnerTokenOfThisProcess();
bool OwnerIsAlive(const std::u16string& token);
bool HasInstallOwner(const std::u16string& instanceId, std::u16string* token = nullptr);

// Deletes a device node with its driver key; the result of deleting the node.
LONG DeleteNode(const std::u16string& instanceId);

// Hardware IDs then compatible IDs of a node.
std::vector<std::u16string> DeviceIds(const std::u16string& instanceId);

// Drivers from the store for a node (the bound one first) or for a class.
std::vector<DriverEntry> CompatibleDrivers(const std::u16string& instanceId);
std::vector<DriverEntry> ClassDrivers(const GUID& classGuid);

// Known setup classes: the built-in SmartCardReader and those recorded
// below Control\Class.
std::vector<GUID> ClassGuidsForName(const std::u16string& className);
std::u16string ClassNameForGuid(const GUID& guid);

bool Fail(DWORD error);

// The virtual readers and their publication; callers hold ApiMutex.
std::vector<VirtualReaderDevice> VirtualReadersLocked(DWORD* error = nullptr);
void PublishLocked();

}  // namespace zelvsc::devinst
