// The virtual readers of the machine registry, the repair of what installs
// that died left, the installers' lock and the system mode's paths.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "device_set.h"
#include "driver_store.h"
#include "platform/devinst.h"
#include "platform/paths.h"
#include "reg_util.h"

namespace zelvsc {
namespace {

const char16_t kReaderMfg[] = u"Zelnora";
const char16_t kReaderDesc[] = u"Zelnora Virtual Card Reader V1";

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : std::string();
}

}  // namespace

namespace devinst {

std::vector<VirtualReaderDevice> VirtualReadersLocked(DWORD* error) {
    std::vector<VirtualReaderDevice> readers;
    for (const auto& id : ListDeviceNodes(&GUID_DEVCLASS_SMARTCARDREADER, u"", true, error)) {
        // A node still being installed (or left by an install that died) is none.
        if (HasInstallOwner(id)) continue;
        auto drivers = CompatibleDrivers(id);
        if (drivers.empty()) continue;
        const auto& first = drivers[0];
        if (first.manufacturer != kReaderMfg || first.description != kReaderDesc) continue;
        readers.push_back(VirtualReaderDevice{id, first.pluginPath});
    }
    return readers;
}

}  // namespace devinst

std::vector<VirtualReaderDevice> ListVirtualReaderDevices() {
    std::lock_guard lock(devinst::ApiMutex());
    return devinst::VirtualReadersLocked();
}

DWORD ReadVirtualReaderDevices(std::vector<VirtualReaderDevice>& readers) {
    std::lock_guard lock(devinst::ApiMutex());
    DWORD error = ERROR_SUCCESS;
    readers = devinst::VirtualReadersLocked(&error);
    if (error != ERROR_SUCCESS) readers.clear();
    return error;
}

DWORD RepairDeviceNodes() {
    std::lock_guard lock(devinst::ApiMutex());
    DWORD error = ERROR_SUCCESS;
    auto nodes = devinst::ListDeviceNodes(nullptr, u"ROOT", false, &error);
    if (error != ERROR_SUCCESS) return error;
    for (const auto& id : nodes) {
        std::u16string owner;
        bool leftover = false;
        if (devinst::HasInstallOwner(id, &owner)) {
            leftover = !devinst::OwnerIsAlive(owner);
        } else {
            // What an install killed midway left before nodes named their
            // owner: not present and without a hardware ID.
            RegKey node;
            DWORD present = 0;
            std::u16string ids;
            leftover = devinst::OpenMachineKey(devinst::EnumPath(id), KEY_READ, node) == ERROR_SUCCESS &&
                       (!devinst::ReadDword(node.Get(), u"Present", present) || present == 0) &&
                       !devinst::ReadText(node.Get(), u"HardwareID", ids);
        }
        if (!leftover) continue;
        LONG rc = devinst::DeleteNode(id);
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) error = static_cast<DWORD>(rc);
    }
    return error;
}

InstallerLock::InstallerLock(bool create) {
    std::string dir = StateRoot() + "/registry";
    if (create && devinst::MakeFolders(dir) != ERROR_SUCCESS) return;
    std::string path = dir + "/install.lock";
    m_fd.Reset(open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0644));
    // Whoever may not write it can still wait for it.
    if (!m_fd) m_fd.Reset(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!m_fd) return;
    while (flock(m_fd.Get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            m_fd.Reset();
            return;
        }
    }
}

InstallerLock::~InstallerLock() = default;

bool IsSystemMode() { return Env("ZELVSC_ROOT").empty(); }

std::string SystemReaderConfPath() {
    std::string given = Env("ZELVSC_READER_CONF");
    return given.empty() ? std::string("/etc/reader.conf.d/zelvsc") : given;
}

}  // namespace zelvsc
