/*
 * Keeps copies of INF files below the state root and records each in the registry under
 * kPackagesKey. StageInf derives a package name from the file name, the content and the source
 * folder, writes the copy through WriteFileAtomically and then writes the registry values.
 * ListPackages reads those values back and drops entries that are incomplete or point outside the
 * store. LocateInfPiece works from the recorded source folder, since the plugin and daemon files
 * are not copied.
 */
#include "driver_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/devinst.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "reg_util.h"
#include "text_utf.h"

namespace zelvsc::devinst {
namespace {

// Lowercases ASCII letters and turns each byte outside the allowed set into '_', so "My
// Reader.INF" becomes "my_reader.inf". A multi-byte UTF-8 character gives one '_' per byte.
std::string SafeName(const std::string& name) {
    std::string out;
    for (char c : name) {
        char l = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        bool ok = (l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '.' || l == '_' || l == '-';
        out.push_back(ok ? l : '_');
        if (out.size() >= 64) break;
    }
    // A leading dot gets a '_' in front, so the result can never be "." or ".." or a hidden file.
    // This can make the name 65 characters long.
    if (out.empty() || out[0] == '.') out.insert(out.begin(), '_');
    return out;
}

// 32-bit FNV-1a over both strings; the multiplication wraps modulo 2^32 by design of the hash.
std::uint32_t Fnv1a(const std::string& a, const std::string& b) {
    std::uint32_t h = 2166136261u;
    for (const std::string* s : {&a, &b}) {
        for (unsigned char c : *s) h = (h ^ c) * 16777619u;
        // Mixes in an end mark after each string, so that the pairs "ab","c" and "a","bc" do not
        // feed the same bytes to the hash.
        h = (h ^ 0xFF) * 16777619u;
    }
    return h;
}

}  // namespace

DWORD MakeFolders(const std::string& dir) {
    // The qualified name is needed: a plain MakeFolders here would find this function and recurse.
    // The platform function returns an errno value, which is mapped to a Win32 code below.
    const int err = zelvsc::MakeFolders(dir);
    if (err == 0) return ERROR_SUCCESS;
    if (err == ENOTDIR) return ERROR_PATH_NOT_FOUND;
    return err == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTWRITE;
}

DWORD WriteFileAtomically(const std::string& path, const std::string& content, unsigned mode) {
    size_t slash = path.find_last_of('/');
    std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    if (DWORD err = MakeFolders(dir); err != ERROR_SUCCESS) return err;
    const ReplaceResult replaced = ReplaceFile(path, content, static_cast<mode_t>(mode), ReplaceKind::State);
    if (replaced) return ERROR_SUCCESS;
    // Only a refusal while creating the new file is reported as access denied; a failure in any
    // other step becomes a general write error.
    if (replaced.step == ReplaceResult::Create && replaced.error == EACCES) return ERROR_ACCESS_DENIED;
    return ERROR_CANTWRITE;
}

std::string LocateInfPiece(const std::string& folder, const std::string& name, InfPiece piece) {
    auto isFile = [](const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    };
    std::string beside = (folder == "/" ? std::string() : folder) + "/" + name;
    // The system folders are tried only in system mode and only for a plain name; a name with a
    // slash in it could otherwise lead out of them.
    if (isFile(beside) || !IsSystemMode() || name.empty() || name.find('/') != std::string::npos) return beside;
    std::vector<std::string> folders;
    if (piece == InfPiece::Plugin) folders = {"/usr/lib/pcsc/drivers/serial"};
    else folders = {"/usr/sbin", "/usr/bin"};
    for (const auto& system : folders)
        if (isFile(system + "/" + name)) return system + "/" + name;
    return beside;
}

std::vector<StagedPackage> ListPackages() {
    std::vector<StagedPackage> packages;
    RegKey root;
    if (OpenMachineKey(kPackagesKey, KEY_READ, root) != ERROR_SUCCESS) return packages;
    // An entry that cannot be opened, lacks one of the two values or does not convert to UTF-8 is
    // skipped, and the rest are still listed.
    for (const auto& name : SubKeyNames(root.Get())) {
        RegKey key;
        std::u16string inf, folder;
        if (RegOpenKeyExW(root.Get(), name.c_str(), 0, KEY_READ, key.Put()) != ERROR_SUCCESS ||
            !ReadText(key.Get(), u"InfPath", inf) || !ReadText(key.Get(), u"SourceFolder", folder))
            continue;
        StagedPackage package{name, {}, {}};
        if (!Utf16ToUtf8(inf, &package.infPath) || !Utf16ToUtf8(folder, &package.sourceFolder)) continue;
        // Only copies inside this root's store are trusted.
        std::string store = StateRoot() + "/driverstore/";
        // The prefix test alone would accept "<store>/../x", so any path component that begins
        // with ".." is refused as well.
        if (package.infPath.compare(0, store.size(), store) != 0 || package.infPath.find("/..") != std::string::npos)
            continue;
        packages.push_back(std::move(package));
    }
    return packages;
}

// sourceInfPath must contain a slash, as the folder is what precedes the last one. out is filled
// in before anything is written, so a failed call leaves it set too.
DWORD StageInf(const std::string& sourceInfPath, const std::string& bytes, StagedPackage& out) {
    size_t slash = sourceInfPath.find_last_of('/');
    std::string folder = slash == 0 ? std::string("/") : sourceInfPath.substr(0, slash);
    std::string file = SafeName(sourceInfPath.substr(slash + 1));
    char hash[16];
    // Staging the same bytes from the same folder gives the same name and rewrites that package; a
    // change in either gives a new one. The buffer needs 10 bytes: '_', eight hex digits and the
    // terminator.
    std::snprintf(hash, sizeof hash, "_%08x", Fnv1a(bytes, folder));
    std::string package = file + hash;
    out.name = Utf8ToUtf16(package, Utf8Invalid::Latin1);
    out.infPath = StateRoot() + "/driverstore/" + package + "/" + file;
    out.sourceFolder = folder;

    // The file goes first, so that a registry entry is not created for a copy that could not be
    // written.
    if (DWORD err = WriteFileAtomically(out.infPath, bytes, 0644); err != ERROR_SUCCESS) return err;
    RegKey key;
    if (LONG rc = CreateMachineKey(std::u16string(kPackagesKey) + u"\\" + out.name, key); rc != ERROR_SUCCESS)
        return static_cast<DWORD>(rc);
    LONG rc = WriteText(key.Get(), u"InfPath", Utf8ToUtf16(out.infPath, Utf8Invalid::Latin1));
    // ListPackages needs both InfPath and SourceFolder, so a new entry stays unlisted until this
    // second value is in place.
    if (rc == ERROR_SUCCESS) rc = WriteText(key.Get(), u"SourceFolder", Utf8ToUtf16(folder, Utf8Invalid::Latin1));
    if (rc == ERROR_SUCCESS)
        rc = WriteText(key.Get(), u"OriginalInfPath", Utf8ToUtf16(sourceInfPath, Utf8Invalid::Latin1));
    return static_cast<DWORD>(rc);
}

}  // namespace zelvsc::devinst
