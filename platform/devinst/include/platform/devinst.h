#pragma once
// The device-installer operations the system uses (SetupAPI, the
// configuration manager, newdev), over the machine registry hive.
//
// Model:
//   - A device node is the key SYSTEM\CurrentControlSet\Enum\<instance ID>
//     in HKEY_LOCAL_MACHINE, e.g. ...\Enum\ROOT\SMARTCARDREADER\0000, with the
//     values "ClassGUID", "Class", "HardwareID", "CompatibleIDs",
//     "DeviceDesc", "Mfg", "Service", "Driver" and "Present".
//   - A node is present while its REG_DWORD "Present" is not 0: a node
//     created by SetupDiCreateDeviceInfoW is not present until
//     DIF_REGISTERDEVICE, and is deleted again if the set that created it is
//     destroyed before that.
//   - SetupDiCreateDeviceInfoW writes the node whole in one change of the
//     hive, with the value "InstallOwner" naming the creating process (boot
//     ID, pid, start time); binding its driver deletes that value. A node
//     that still has it is no virtual reader, is not bound by another
//     process's install once its owner is gone, and is deleted by
//     RepairDeviceNodes then.
//   - The driver store is <StateRoot>/driverstore/<package>/<inf name>; each
//     package is recorded in SYSTEM\DriverDatabase\DriverPackages\<package>
//     with the folder of the INF it was staged from ("SourceFolder"), where
//     the plugin and the daemon the INF names are found.
//   - A device's compatible drivers are the models of the staged INFs that
//     name one of its hardware or compatible IDs (compared without regard to
//     ASCII case); the driver the device is bound to comes first.
//   - A virtual reader is a present device of the SmartCardReader class whose
//     first compatible driver has manufacturer "Zelnora" and description
//     "Zelnora Virtual Card Reader V1"; readers are numbered in device order.
//
// Binding a driver (UpdateDriverForPlugAndPlayDevicesW), and destroying a set
// in which DIF_REMOVE removed a device, rewrites <StateRoot>/pcscd/reader.conf
// with one entry per virtual reader, sends SIGHUP to the zelvscd named in
// <DeviceDir>/zelvscd.pid and asks the pcscd supervisor named in
// <StateRoot>/run/pcscd-supervisor.pid to restart pcscd, waiting up to 3 s
// for <StateRoot>/run/pcscd.generation to change (in system mode, see
// IsSystemMode, the system's reader entries and pcscd instead). At most
// kMaxVirtualReaders entries are written. All of it is silent.
//
// Failures return FALSE (or INVALID_HANDLE_VALUE) and set the thread's last
// error (GetLastError) to a Win32 or SetupAPI code.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "platform/wintypes.h"

#ifndef ZELVSC_GUID_DEFINED
#define ZELVSC_GUID_DEFINED
struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
inline bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}
#endif

using HDEVINFO = HANDLE;
using DEVINST = DWORD;
using CONFIGRET = DWORD;
// Machine handles are 32-bit here; 0 is the local machine.
using HMACHINE = DWORD;
using DI_FUNCTION = UINT;
using PBOOL = BOOL*;
using PDWORD = DWORD*;
using PBYTE = BYTE*;

inline constexpr GUID GUID_DEVCLASS_SMARTCARDREADER = {
    0x50DD5230, 0xBA8A, 0x11D1, {0xBF, 0x5D, 0x00, 0x00, 0xF8, 0x05, 0xF5, 0x30}};

// "{50DD5230-BA8A-11D1-BF5D-0000F805F530}" and back; false for bad text.
std::u16string GuidToString(const GUID& guid);
bool GuidFromString(const std::u16string& text, GUID& guid);

// Sizes are those of the 32-bit Windows structures, which callers pass in
// cbSize.
struct SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    DWORD Reserved;
};
using PSP_DEVINFO_DATA = SP_DEVINFO_DATA*;
static_assert(sizeof(SP_DEVINFO_DATA) == 28);

inline constexpr DWORD LINE_LEN = 256;

struct SP_DRVINFO_FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

#pragma pack(push, 4)
struct SP_DRVINFO_DATA_V2_W {
    DWORD cbSize;
    DWORD DriverType;
    DWORD Reserved;
    WCHAR Description[LINE_LEN];
    WCHAR MfgName[LINE_LEN];
    WCHAR ProviderName[LINE_LEN];
    SP_DRVINFO_FILETIME DriverDate;
    std::uint64_t DriverVersion;
};
#pragma pack(pop)
using SP_DRVINFO_DATA_W = SP_DRVINFO_DATA_V2_W;
using PSP_DRVINFO_DATA_W = SP_DRVINFO_DATA_V2_W*;
// The first version of the structure ends after ProviderName; either size is
// accepted in cbSize.
inline constexpr DWORD SP_DRVINFO_DATA_V1_W_SIZE = 1548;
static_assert(sizeof(SP_DRVINFO_DATA_V2_W) == 1564);

inline constexpr DWORD SP_MAX_MACHINENAME_LENGTH = 263;
#pragma pack(push, 1)
struct SP_DEVINFO_LIST_DETAIL_DATA_W {
    DWORD cbSize;
    GUID ClassGuid;
    HMACHINE RemoteMachineHandle;
    WCHAR RemoteMachineName[SP_MAX_MACHINENAME_LENGTH];
};
#pragma pack(pop)
using PSP_DEVINFO_LIST_DETAIL_DATA_W = SP_DEVINFO_LIST_DETAIL_DATA_W*;
static_assert(sizeof(SP_DEVINFO_LIST_DETAIL_DATA_W) == 550);

struct SP_CLASSINSTALL_HEADER {
    DWORD cbSize;
    DI_FUNCTION InstallFunction;
};
using PSP_CLASSINSTALL_HEADER = SP_CLASSINSTALL_HEADER*;
static_assert(sizeof(SP_CLASSINSTALL_HEADER) == 8);

struct SP_REMOVEDEVICE_PARAMS {
    SP_CLASSINSTALL_HEADER ClassInstallHeader;
    DWORD Scope;
    DWORD HwProfile;
};
static_assert(sizeof(SP_REMOVEDEVICE_PARAMS) == 16);

enum : DWORD {
    DIGCF_DEFAULT = 0x01,
    DIGCF_PRESENT = 0x02,
    DIGCF_ALLCLASSES = 0x04,
    DIGCF_PROFILE = 0x08,
    DIGCF_DEVICEINTERFACE = 0x10,

    DICD_GENERATE_ID = 0x01,
    DICD_INHERIT_CLASSDRVS = 0x02,

    SPDIT_NODRIVER = 0,
    SPDIT_CLASSDRIVER = 1,
    SPDIT_COMPATDRIVER = 2,

    DI_REMOVEDEVICE_GLOBAL = 1,
    DI_REMOVEDEVICE_CONFIGSPECIFIC = 2,

    INSTALLFLAG_FORCE = 0x01,
    INSTALLFLAG_READONLY = 0x02,
    INSTALLFLAG_NONINTERACTIVE = 0x04,
};

// Device registry properties.
enum : DWORD {
    SPDRP_DEVICEDESC = 0x00,
    SPDRP_HARDWAREID = 0x01,
    SPDRP_COMPATIBLEIDS = 0x02,
    SPDRP_SERVICE = 0x04,
    SPDRP_CLASS = 0x07,
    SPDRP_CLASSGUID = 0x08,
    SPDRP_DRIVER = 0x09,
    SPDRP_MFG = 0x0B,
    SPDRP_FRIENDLYNAME = 0x0C,
};

// Device-installation functions.
enum : DI_FUNCTION {
    DIF_REMOVE = 0x05,
    DIF_REGISTERDEVICE = 0x19,
};

// Configuration-manager results.
enum : CONFIGRET {
    CR_SUCCESS = 0x00,
    CR_INVALID_POINTER = 0x03,
    CR_INVALID_FLAG = 0x04,
    CR_INVALID_DEVNODE = 0x05,
    CR_NO_SUCH_DEVNODE = 0x0D,
    CR_BUFFER_SMALL = 0x1A,
    CR_INVALID_MACHINENAME = 0x2F,
};

// SetupAPI error codes (values as on Windows).
enum : DWORD {
    ERROR_INVALID_FLAGS = 1004,
    ERROR_INVALID_COMPUTERNAME = 1210,
    ERROR_INVALID_USER_BUFFER = 1784,
    ERROR_GENERAL_SYNTAX = 0xE0000003,
    ERROR_WRONG_INF_STYLE = 0xE0000100,
    ERROR_SECTION_NOT_FOUND = 0xE0000101,
    ERROR_LINE_NOT_FOUND = 0xE0000102,
    ERROR_CLASS_MISMATCH = 0xE0000201,
    ERROR_INVALID_DEVINST_NAME = 0xE0000205,
    ERROR_INVALID_CLASS = 0xE0000206,
    ERROR_DEVINST_ALREADY_EXISTS = 0xE0000207,
    ERROR_INVALID_REG_PROPERTY = 0xE0000209,
    ERROR_NO_SUCH_DEVINST = 0xE000020B,
    ERROR_DI_DO_DEFAULT = 0xE000020E,
    ERROR_NO_COMPAT_DRIVERS = 0xE0000228,
};

// Device sets.
HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, LPCWSTR Enumerator, HANDLE hwndParent, DWORD Flags);
// MachineName null or empty is the local machine; anything else fails with
// ERROR_INVALID_COMPUTERNAME. DeviceInfoSet must be null.
HDEVINFO SetupDiGetClassDevsExW(const GUID* ClassGuid, LPCWSTR Enumerator, HANDLE hwndParent, DWORD Flags,
                                HDEVINFO DeviceInfoSet, LPCWSTR MachineName, void* Reserved);
HDEVINFO SetupDiCreateDeviceInfoList(const GUID* ClassGuid, HANDLE hwndParent);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);
BOOL SetupDiGetDeviceInfoListDetailW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_LIST_DETAIL_DATA_W DeviceInfoSetDetailData);

// Device elements. With DICD_GENERATE_ID, DeviceName is a plain name and the
// instance ID becomes ROOT\<DEVICENAME>\NNNN with the first free number.
BOOL SetupDiCreateDeviceInfoW(HDEVINFO DeviceInfoSet, LPCWSTR DeviceName, const GUID* ClassGuid,
                              LPCWSTR DeviceDescription, HANDLE hwndParent, DWORD CreationFlags,
                              PSP_DEVINFO_DATA DeviceInfoData);
BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, PSP_DEVINFO_DATA DeviceInfoData);
BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, LPWSTR DeviceInstanceId,
                                 DWORD DeviceInstanceIdSize, PDWORD RequiredSize);
BOOL SetupDiSetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       const BYTE* PropertyBuffer, DWORD PropertyBufferSize);
// ERROR_INSUFFICIENT_BUFFER with *RequiredSize when the value does not fit;
// ERROR_INVALID_DATA when the device has no such property.
BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       PDWORD PropertyRegDataType, PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                       PDWORD RequiredSize);

// Class installer: DIF_REGISTERDEVICE makes a created node present;
// DIF_REMOVE deletes the node (its scope comes from SetupDiSetClassInstallParamsW;
// DI_REMOVEDEVICE_CONFIGSPECIFIC only makes it not present).
BOOL SetupDiSetClassInstallParamsW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                   PSP_CLASSINSTALL_HEADER ClassInstallParams, DWORD ClassInstallParamsSize);
BOOL SetupDiCallClassInstaller(DI_FUNCTION InstallFunction, HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData);

// Driver lists.
BOOL SetupDiBuildDriverInfoList(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD DriverType);
BOOL SetupDiEnumDriverInfoW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD DriverType,
                            DWORD MemberIndex, PSP_DRVINFO_DATA_W DriverInfoData);
BOOL SetupDiDestroyDriverInfoList(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD DriverType);

// Classes. SetupDiGetINFClassW reads [Version] Class and ClassGuid of an INF.
BOOL SetupDiGetINFClassW(LPCWSTR InfName, GUID* ClassGuid, LPWSTR ClassName, DWORD ClassNameSize, PDWORD RequiredSize);
BOOL SetupDiClassGuidsFromNameExW(LPCWSTR ClassName, GUID* ClassGuidList, DWORD ClassGuidListSize, PDWORD RequiredSize,
                                  LPCWSTR MachineName, void* Reserved);

// The instance ID of a device node. A buffer that holds the ID but not its
// NUL gets the ID without NUL, as on Windows.
CONFIGRET CM_Get_Device_ID_ExW(DEVINST dnDevInst, LPWSTR Buffer, ULONG BufferLen, ULONG ulFlags, HMACHINE hMachine);

// Stages the INF in the driver store and binds its driver for HardwareId to
// every present device that has that ID (ERROR_NO_SUCH_DEVINST when there is
// none). The files the INF names (plugin, daemon) must lie beside it.
BOOL UpdateDriverForPlugAndPlayDevicesW(HANDLE hwndParent, LPCWSTR HardwareId, LPCWSTR FullInfPath, DWORD InstallFlags,
                                        PBOOL bRebootRequired);

namespace zelvsc {

// Owns a device set and destroys it when it goes.
class DevInfoSet {
public:
    explicit DevInfoSet(HDEVINFO set = INVALID_HANDLE_VALUE) : m_hSet(set) {}
    DevInfoSet(const DevInfoSet&) = delete;
    DevInfoSet& operator=(const DevInfoSet&) = delete;
    ~DevInfoSet() {
        if (Valid()) SetupDiDestroyDeviceInfoList(m_hSet);
    }
    HDEVINFO Get() const { return m_hSet; }
    bool Valid() const { return m_hSet != INVALID_HANDLE_VALUE && m_hSet != nullptr; }

private:
    HDEVINFO m_hSet;
};

// One virtual reader as the installer sees it: its device instance ID and
// the plugin its driver names.
struct VirtualReaderDevice {
    std::u16string instanceId;
    std::string pluginPath;
};

// pcscd holds at most 16 readers in all: the reader entries name at most
// this many virtual readers, and installing one more fails with
// kErrorReaderLimit.
inline constexpr size_t kMaxVirtualReaders = 16;
inline constexpr DWORD kErrorReaderLimit = 1816;  // ERROR_NOT_ENOUGH_QUOTA
// The readers were installed or removed, but the system's pcscd will not
// answer with them (SystemPcscdProblem() says why).
inline constexpr DWORD kErrorPcscdNotBack = 1062;  // ERROR_SERVICE_NOT_ACTIVE

// The virtual readers, in device order (see the model above). A node whose
// install has not finished (it still names its installing process) is none.
std::vector<VirtualReaderDevice> ListVirtualReaderDevices();
// The same, with the reason when the machine hive cannot be read
// (ERROR_CANTREAD for a corrupt hive; the list is then empty).
DWORD ReadVirtualReaderDevices(std::vector<VirtualReaderDevice>& readers);

// Deletes what installs that died midway left below Enum\ROOT: nodes whose
// installing process is gone, and nodes neither present nor with a hardware
// ID. None of them ever was a reader, so nothing is published. Returns why
// the hive could not be read or a leftover could not be deleted.
DWORD RepairDeviceNodes();

// Serialises installs and removals of one state root: an flock on
// <StateRoot>/registry/install.lock, held while the object lives (the
// kernel drops it when the process dies). With create false the lock file
// and its folder are not made when missing, and nothing is locked then.
class InstallerLock {
public:
    explicit InstallerLock(bool create);
    InstallerLock(const InstallerLock&) = delete;
    InstallerLock& operator=(const InstallerLock&) = delete;
    ~InstallerLock();

private:
    UniqueFd m_fd;
};

// System mode: without ZELVSC_ROOT the state root is the system's
// (/var/lib/zelvsc) and publishing writes the system pcscd's reader entries
// to SystemReaderConfPath() ($ZELVSC_READER_CONF, default
// /etc/reader.conf.d/zelvsc; removed when no reader is left) instead of
// <StateRoot>/pcscd/reader.conf, and has systemd ($ZELVSC_SYSTEMCTL, default
// systemctl) stop a socket-activated pcscd, or restart one without its
// socket, instead of asking the lab's supervisor, keeping within
// pcscd.service's start limit.
bool IsSystemMode();
std::string SystemReaderConfPath();

// Why the system's pcscd will not answer with the reader entries of the
// last publication in this process (for example "pcscd.socket is failed
// (start-limit-hit)"); empty when it will, in the lab, or when nothing was
// published since ClearSystemPcscdProblem().
std::string SystemPcscdProblem();
void ClearSystemPcscdProblem();

// Rewrites <StateRoot>/pcscd/reader.conf for the current virtual readers and
// tells zelvscd and the pcscd supervisor, as binding does.
void PublishVirtualReaders();

}  // namespace zelvsc
