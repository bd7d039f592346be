#include "install/CInstallFunct.h"

#include <cstring>
#include <vector>

#include "platform/devinst.h"

namespace {

const char16_t kHardwareId[] = u"ROOT\\ZelnoraVirtualCardReader";
constexpr DWORD kMaxClassName = 32;

// The last error of a step that failed, never ERROR_SUCCESS.
DWORD LastError() {
    DWORD error = GetLastError();
    return error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error;
}

// Removes one device of a set for good.
bool RemoveDevice(HDEVINFO set, SP_DEVINFO_DATA& device) {
    SP_REMOVEDEVICE_PARAMS params{};
    params.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
    params.ClassInstallHeader.InstallFunction = DIF_REMOVE;
    params.Scope = DI_REMOVEDEVICE_GLOBAL;
    params.HwProfile = 0;
    bool ok = SetupDiSetClassInstallParamsW(set, &device, &params.ClassInstallHeader, sizeof params);
    return SetupDiCallClassInstaller(DIF_REMOVE, set, &device) && ok;
}

// The position of a device among the virtual readers, or -1.
long ReaderPosition(HDEVINFO set, SP_DEVINFO_DATA& device) {
    WCHAR id[260] = {};
    if (!SetupDiGetDeviceInstanceIdW(set, &device, id, 260, nullptr)) return -1;
    auto readers = zelvsc::ListVirtualReaderDevices();
    for (size_t i = 0; i < readers.size(); ++i)
        if (readers[i].instanceId == id) return static_cast<long>(i);
    return -1;
}

// The steps of InstallDevice; the error code, or ERROR_SUCCESS. The device
// set is gone when it returns, so nothing after it touches the last error.
DWORD Install(LPCWSTR infPath) {
    if (!infPath) return ERROR_INVALID_PARAMETER;
    GUID classGuid{};
    WCHAR className[kMaxClassName] = {};
    if (!SetupDiGetINFClassW(infPath, &classGuid, className, kMaxClassName, nullptr)) return LastError();

    // One install or removal at a time, so that the count below holds until
    // this device is bound.
    zelvsc::InstallerLock lock(true);
    // What an install that died midway left must neither take a number nor
    // be counted below.
    if (DWORD err = zelvsc::RepairDeviceNodes(); err != ERROR_SUCCESS) return err;
    std::vector<zelvsc::VirtualReaderDevice> readers;
    if (DWORD err = zelvsc::ReadVirtualReaderDevices(readers); err != ERROR_SUCCESS) return err;
    if (readers.size() >= zelvsc::kMaxVirtualReaders) return zelvsc::kErrorReaderLimit;

    zelvsc::DevInfoSet set(SetupDiCreateDeviceInfoList(&classGuid, nullptr));
    if (!set.Valid()) return LastError();

    // A device created here and never registered goes with the set.
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (!SetupDiCreateDeviceInfoW(set.Get(), className, &classGuid, nullptr, nullptr, DICD_GENERATE_ID, &device))
        return LastError();

    // A multi-string: the ID, its NUL and the NUL that ends the list.
    WCHAR hardwareIds[260] = {};
    size_t idLength = std::char_traits<char16_t>::length(kHardwareId);
    std::memcpy(hardwareIds, kHardwareId, idLength * sizeof(WCHAR));
    DWORD size = static_cast<DWORD>((idLength + 2) * sizeof(WCHAR));
    if (!SetupDiSetDeviceRegistryPropertyW(set.Get(), &device, SPDRP_HARDWAREID,
                                           reinterpret_cast<const BYTE*>(hardwareIds), size))
        return LastError();

    if (!SetupDiCallClassInstaller(DIF_REGISTERDEVICE, set.Get(), &device)) return LastError();

    BOOL reboot = FALSE;
    DWORD error = ERROR_SUCCESS;
    if (!UpdateDriverForPlugAndPlayDevicesW(nullptr, kHardwareId, infPath, INSTALLFLAG_FORCE, &reboot)) {
        error = GetLastError();
    } else {
        // Bound, but to a driver that is not the virtual reader's, or behind
        // 16 readers that came by another road than this installer.
        long position = ReaderPosition(set.Get(), device);
        if (position < 0) error = ERROR_NO_COMPAT_DRIVERS;
        else if (static_cast<size_t>(position) >= zelvsc::kMaxVirtualReaders) error = zelvsc::kErrorReaderLimit;
    }
    // A device without a working driver would be bound by the next install.
    if (error != ERROR_SUCCESS) RemoveDevice(set.Get(), device);
    return error;
}

// The steps of RemoveDevices, as Install.
DWORD Remove() {
    zelvsc::InstallerLock lock(false);
    if (DWORD err = zelvsc::RepairDeviceNodes(); err != ERROR_SUCCESS) return err;
    // Zeroed so that a lookup that reports no class cannot pass on garbage.
    GUID classGuid{};
    DWORD found = 0;
    if (!SetupDiClassGuidsFromNameExW(u"SmartCardReader", &classGuid, 1, &found, nullptr, nullptr) || found == 0)
        return found == 0 ? ERROR_INVALID_CLASS : LastError();

    zelvsc::DevInfoSet set(
        SetupDiGetClassDevsExW(&classGuid, nullptr, nullptr, DIGCF_PRESENT, nullptr, nullptr, nullptr));
    if (!set.Valid()) return LastError();

    DWORD error = ERROR_SUCCESS;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set.Get(), index, &device); ++index) {
        // Room for the list plus a guaranteed terminator after it.
        std::vector<BYTE> ids(8192 + 2 * sizeof(WCHAR), 0);
        DWORD type = 0;
        if (!SetupDiGetDeviceRegistryPropertyW(set.Get(), &device, SPDRP_HARDWAREID, &type, ids.data(), 8192, nullptr))
            continue;
        const auto* first = reinterpret_cast<const char16_t*>(ids.data());
        if (std::char_traits<char16_t>::compare(first, kHardwareId,
                                                std::char_traits<char16_t>::length(kHardwareId) + 1) != 0)
            continue;

        SP_DEVINFO_LIST_DETAIL_DATA_W detail{};
        detail.cbSize = sizeof detail;
        if (!SetupDiGetDeviceInfoListDetailW(set.Get(), &detail)) continue;

        WCHAR instanceId[200];
        if (CM_Get_Device_ID_ExW(device.DevInst, instanceId, 200, 0, detail.RemoteMachineHandle) != CR_SUCCESS)
            continue;

        // The walk goes on past a failed removal; the result tells of it.
        if (!RemoveDevice(set.Get(), device) && error == ERROR_SUCCESS) {
            error = LastError();
        }
    }
    return error;
}

// A change that was made but that the system's pcscd will not answer with
// fails too: the change stays, and the error says that pcscd is the cause.
DWORD WithPcscd(DWORD error) {
    if (error == ERROR_SUCCESS && !zelvsc::SystemPcscdProblem().empty()) return zelvsc::kErrorPcscdNotBack;
    return error;
}

}  // namespace

CInstallFunct::~CInstallFunct() = default;

bool CInstallFunct::InstallDevice(LPCWSTR infPath) {
    zelvsc::ClearSystemPcscdProblem();
    DWORD error = WithPcscd(Install(infPath));
    SetLastError(error);
    return error == ERROR_SUCCESS;
}

bool CInstallFunct::RemoveDevices() {
    zelvsc::ClearSystemPcscdProblem();
    DWORD error = WithPcscd(Remove());
    SetLastError(error);
    return error == ERROR_SUCCESS;
}
