#include "install/CInstallFunct.h"

#include <cstring>
#include <vector>

#include "platform/devinst.h"

namespace {

const char16_t kHardwareId[] = u"ROOT\\ZelnoraVirtualCardReader";
constexpr DWORD kMaxClassName = 32;

}  // namespace

CInstallFunct::~CInstallFunct() = default;

void CInstallFunct::InstallDevice(LPCWSTR infPath) {
    if (!infPath) return;
    GUID classGuid{};
    WCHAR className[kMaxClassName] = {};
    if (!SetupDiGetINFClassW(infPath, &classGuid, className, kMaxClassName, nullptr)) return;

    zelvsc::DevInfoSet set(SetupDiCreateDeviceInfoList(&classGuid, nullptr));
    if (!set.Valid()) return;

    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (!SetupDiCreateDeviceInfoW(set.Get(), className, &classGuid, nullptr, nullptr, DICD_GENERATE_ID, &device))
        return;

    // A multi-string: the ID, its NUL and the NUL that ends the list.
    WCHAR hardwareIds[260] = {};
    size_t idLength = std::char_traits<char16_t>::length(kHardwareId);
    std::memcpy(hardwareIds, kHardwareId, idLength * sizeof(WCHAR));
    DWORD size = static_cast<DWORD>((idLength + 2) * sizeof(WCHAR));
    if (!SetupDiSetDeviceRegistryPropertyW(set.Get(), &device, SPDRP_HARDWAREID,
                                           reinterpret_cast<const BYTE*>(hardwareIds), size))
        return;

    if (!SetupDiCallClassInstaller(DIF_REGISTERDEVICE, set.Get(), &device)) return;

    // A registered device stays registered when the driver cannot be bound.
    BOOL reboot = FALSE;
    UpdateDriverForPlugAndPlayDevicesW(nullptr, kHardwareId, infPath, INSTALLFLAG_FORCE, &reboot);
}

void CInstallFunct::RemoveDevices() {
    // Zeroed so that a lookup that reports no class cannot pass on garbage.
    GUID classGuid{};
    DWORD found = 0;
    if (!SetupDiClassGuidsFromNameExW(u"SmartCardReader", &classGuid, 1, &found, nullptr, nullptr) || found == 0)
        return;

    zelvsc::DevInfoSet set(SetupDiGetClassDevsExW(&classGuid, nullptr, nullptr, DIGCF_PRESENT, nullptr, nullptr, nullptr));
    if (!set.Valid()) return;

    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set.Get(), index, &device); ++index) {
        // Room for the list plus a guaranteed terminator after it.
        std::vector<BYTE> ids(8192 + 2 * sizeof(WCHAR), 0);
        DWORD type = 0;
        if (!SetupDiGetDeviceRegistryPropertyW(set.Get(), &device, SPDRP_HARDWAREID, &type, ids.data(), 8192, nullptr))
            continue;
        const auto* first = reinterpret_cast<const char16_t*>(ids.data());
        if (std::char_traits<char16_t>::compare(first, kHardwareId, std::char_traits<char16_t>::length(kHardwareId) + 1) !=
            0)
            continue;

        SP_DEVINFO_LIST_DETAIL_DATA_W detail{};
        detail.cbSize = sizeof detail;
        if (!SetupDiGetDeviceInfoListDetailW(set.Get(), &detail)) continue;

        WCHAR instanceId[200];
        if (CM_Get_Device_ID_ExW(device.DevInst, instanceId, 200, 0, detail.RemoteMachineHandle) != CR_SUCCESS) continue;

        SP_REMOVEDEVICE_PARAMS params{};
        params.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
        params.ClassInstallHeader.InstallFunction = DIF_REMOVE;
        params.Scope = DI_REMOVEDEVICE_GLOBAL;
        params.HwProfile = 0;
        SetupDiSetClassInstallParamsW(set.Get(), &device, &params.ClassInstallHeader, sizeof params);
        SetupDiCallClassInstaller(DIF_REMOVE, set.Get(), &device);
    }
}
