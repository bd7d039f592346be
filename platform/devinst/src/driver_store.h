#pragma once
// The driver store: staged copies of INF files below the state root.

#include <string>
#include <vector>

#include "platform/wintypes.h"

namespace zelvsc::devinst {

struct StagedPackage {
    std::u16string name;
    std::string infPath;       // <StateRoot>/driverstore/<name>/<file>
    std::string sourceFolder;  // the folder the INF was staged from
};

std::vector<StagedPackage> ListPackages();

// Copies the INF text into the store (once per distinct content and source
// folder) and records the package. Paths are built only from the state root
// and names reduced to [a-z0-9._-], so no INF or path can lead outside it.
DWORD StageInf(const std::string& sourceInfPath, const std::string& bytes, StagedPackage& out);

// Writes a file atomically with ReplaceFile (a state file of exactly
// `mode`); its temporary name, if it ever has one, starts with a dot, which
// readers of every file in a folder (pcscd's /etc/reader.conf.d/) pass over.
DWORD WriteFileAtomically(const std::string& path, const std::string& content, unsigned mode);
DWORD MakeFolders(const std::string& dir);

// Where a file an INF names (a plain name) lies: beside the INF in folder;
// in system mode, when it is not there, in the system's own folder for it:
// /usr/lib/pcsc/drivers/serial for the plugin, /usr/sbin then /usr/bin for
// the daemon. The path beside the INF when it is found nowhere.
enum class InfPiece { Plugin, Daemon };
std::string LocateInfPiece(const std::string& folder, const std::string& name, InfPiece piece);

}  // namespace zelvsc::devinst
