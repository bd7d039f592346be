#pragma once
// What an INF says about its driver: class, manufacturers and models, and for
// one model its install section with the service and the Linux pieces.
//
// Install sections are looked up as "<name>.NT", then "<name>"; services in
// "<install>.Services" (AddService = name, flags, section). The Linux pieces
// are the keys "IfdHandler" (the pcscd plugin) of the install section and
// "ServiceBinary" (the daemon) of the service section; both must be plain
// file names, found in the INF's own folder.

#include <optional>
#include <string>
#include <vector>

#include "inf_file.h"
#include "platform/devinst.h"

namespace zelvsc::devinst {

struct InfVersion {
    std::u16string className;
    GUID classGuid{};
    bool hasClassGuid = false;
    std::u16string provider;
    std::u16string driverVer;
};

// ERROR_WRONG_INF_STYLE without a known Signature, ERROR_INVALID_CLASS
// without a usable Class.
DWORD ReadInfVersion(const InfFile& inf, InfVersion& version);

struct InfModel {
    std::u16string manufacturer;
    std::u16string description;
    std::u16string installSection;
    std::vector<std::u16string> ids;
};

// Every model of every manufacturer, in file order.
std::vector<InfModel> ReadInfModels(const InfFile& inf);

// The first model that names id (without regard to ASCII case).
std::optional<InfModel> FindInfModel(const InfFile& inf, const std::u16string& id);

struct InfInstall {
    std::u16string section;
    std::u16string serviceName;
    std::u16string serviceDisplayName;
    std::u16string serviceBinary;
    DWORD serviceType = 1, startType = 3, errorControl = 1;
    std::u16string ifdHandler;
};

DWORD ReadInfInstall(const InfFile& inf, const InfModel& model, InfInstall& install);

std::uint64_t ParseDriverVersion(const std::u16string& driverVer);

}  // namespace zelvsc::devinst
