#pragma once
// Files and folders: listings, attributes, atomic writes, bounded reads and the user's folders.
// Every call that can fail answers empty/false and, when `error` is given, a text naming the path
// and the system's reason.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Ks/core/KsValue.h"

enum class KsFileType : uint8_t { Regular, Directory, SymbolicLink, Other };

struct KsFileAttributes {
    KsFileType type = KsFileType::Other;
    uint64_t size = 0;
    KsDate modificationDate;
    uint32_t mode = 0;  // permission bits
    uint32_t owner = 0;
    uint32_t group = 0;
};

struct KsReadOptions {
    bool regularOnly = true;           // refuse folders, devices, pipes
    uint64_t maxBytes = 256ull << 20;  // a larger file is refused, never truncated
    bool noFollow = false;             // refuse a symbolic link as the last component
    // Refuse a file that someone other than the user or root could have written: see
    // KsFileManager::isTrustedFolder and openTrusted (implies noFollow).
    bool trustedOnly = false;
};

enum class KsDirectoryOrder : uint8_t { FileSystem, ByName };

class KsFileManager {
public:
    // Names of the folder's entries ("." and ".." left out), in the order the file system lists
    // them or sorted by byte order of the name.
    static std::optional<std::vector<std::string>> contentsOfDirectory(
        const std::string& path, KsDirectoryOrder order = KsDirectoryOrder::FileSystem, std::string* error = nullptr);
    static std::optional<KsFileAttributes> attributesOfItem(const std::string& path, bool followLinks = true,
                                                            std::string* error = nullptr);
    static std::optional<KsDate> modificationDate(const std::string& path);
    static bool fileExists(const std::string& path, bool* isDirectory = nullptr);

    static bool createDirectory(const std::string& path, bool intermediates = true, uint32_t mode = 0755,
                                std::string* error = nullptr);
    // Removes a file, a link or a folder with everything in it (links are not followed).
    static bool removeItem(const std::string& path, std::string* error = nullptr);
    static bool moveItem(const std::string& from, const std::string& to, std::string* error = nullptr);
    static bool copyItem(const std::string& from, const std::string& to, std::string* error = nullptr);

    // Writes through a fresh temporary file in the same folder (created exclusively), flushed to
    // disk and renamed over `path`: readers see the old contents or the new, never a part.
    static bool writeAtomically(const std::string& path, const void* bytes, size_t size, uint32_t mode = 0644,
                                std::string* error = nullptr);
    static bool writeAtomically(const std::string& path, const KsBytes& bytes, uint32_t mode = 0644,
                                std::string* error = nullptr) {
        return writeAtomically(path, bytes.data(), bytes.size(), mode, error);
    }
    static std::optional<KsBytes> readFile(const std::string& path, const KsReadOptions& options = {},
                                           std::string* error = nullptr);
    // The path with every symbolic link resolved, or empty when a component does not exist.
    static std::optional<std::string> resolvingSymlinks(const std::string& path);

    // Code and compositions are taken only from places no other user can change. A folder is
    // trusted when, with its links resolved, it and the `strictLevels - 1` folders above it belong
    // to the user or root and are writable by no one else, and every folder further up belongs to
    // the user or root and is writable by others only when it is sticky (as /tmp is); and every
    // symbolic link on the way belongs to the user or root and sits in a folder of theirs that
    // no one else can write to (else whoever placed it chose what the path names).
    static bool isTrustedFolder(const std::string& folder, unsigned strictLevels = 1, std::string* error = nullptr);
    // Opens a regular file for reading, never through a link as its last component, and checks on
    // the open descriptor that it belongs to the user or root and is writable by no one else: the
    // file checked is the file read. Answers the descriptor (the caller closes it) or -1.
    static int openTrusted(const std::string& path, std::string* error = nullptr);
    // A file openTrusted takes in a folder isTrustedFolder takes.
    static bool isTrustedFile(const std::string& path, std::string* error = nullptr);

    // $HOME (else the password database's entry), the temporary folder ($TMPDIR or /tmp), the
    // caches folder ($XDG_CACHE_HOME/vexilo or ~/.cache/vexilo) and the configuration folder
    // ($XDG_CONFIG_HOME/vexilo or ~/.config/vexilo). The caches and configuration folders are not
    // created here.
    static std::string homeDirectory();
    static std::string temporaryDirectory();
    static std::string cachesDirectory();
    static std::string configDirectory();
};
