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

// Writes a file below the state root atomically (new file, fsync, rename).
DWORD WriteFileAtomically(const std::string& path, const std::string& content, unsigned mode);
DWORD MakeFolders(const std::string& dir);

}  // namespace zelvsc::devinst
