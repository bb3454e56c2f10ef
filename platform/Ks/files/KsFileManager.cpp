/*
 * Implements file access over POSIX calls and std::filesystem, turning each failure into a false
 * or empty answer plus a text built by fail or refuse. Writing goes through a temporary beside the
 * target, after a process-wide table has cleared old leftovers of the same name. Reading opens one
 * descriptor and checks and reads through it. For restricted reads, isTrustedFolder first checks
 * the links on the way, then the resolved folders up to the root, and openTrusted then checks the
 * file on its open descriptor. Apart from the table of leftovers, no state is kept between calls.
 */
#include "platform/Ks/files/KsFileManager.h"
#include "platform/Ks/files/KsStaleTemporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/core/KsString.h"

namespace fs = std::filesystem;

namespace {

// Seconds between 1970-01-01 and 2001-01-01, the reference date of KsDate.
constexpr double kUnixToReference = 978307200.0;

// Returns false in every case, so a bool function can return the call itself; the others call it
// and then return their own empty value. `err` is an errno value: ENOENT for "/x" with "Cannot
// open" gives: Cannot open "/x": No such file or directory.
bool fail(std::string* error, const std::string& what, const std::string& path, int err) {
    if (error) *error = KsFormat("%s \"%s\": %s", what.c_str(), path.c_str(), std::strerror(err));
    return false;
}

// An unset variable and an empty one look the same to callers, and both lead to their fallback.
std::string envOr(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// Closes its descriptor when the scope ends, so early returns don't leak it. -1 means nothing is
// held. Keep it local: a copy would close the same number twice.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::optional<std::vector<std::string>> KsFileManager::contentsOfDirectory(const std::string& path,
                                                                           KsDirectoryOrder order, std::string* error) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) {
        fail(error, "Cannot list the folder", path, errno);
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    // Without this sort the order is whatever readdir yields, which can differ between file
    // systems and runs.
    if (order == KsDirectoryOrder::ByName) std::sort(names.begin(), names.end());
    return names;
}

std::optional<KsFileAttributes> KsFileManager::attributesOfItem(const std::string& path, bool followLinks,
                                                                std::string* error) {
    struct stat st;
    // With lstat a link is described itself, so a dangling one still has attributes; with stat it
    // fails as a missing file does.
    if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
        fail(error, "Cannot read the attributes of", path, errno);
        return std::nullopt;
    }
    KsFileAttributes a;
    // Devices, pipes and sockets match no branch and keep the default type, Other. SymbolicLink
    // can come out only when links are not followed.
    if (S_ISREG(st.st_mode))
        a.type = KsFileType::Regular;
    else if (S_ISDIR(st.st_mode))
        a.type = KsFileType::Directory;
    else if (S_ISLNK(st.st_mode))
        a.type = KsFileType::SymbolicLink;
    a.size = static_cast<uint64_t>(st.st_size);
    // Moves the Unix time to the 2001 reference date: 978307201 s and 500000000 ns become 1.5.
    // Times before 2001 come out negative.
    a.modificationDate.seconds = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec * 1e-9 - kUnixToReference;
    // Keeps the set-user-ID, set-group-ID and sticky bits along with the nine permission bits, and
    // drops the file type.
    a.mode = st.st_mode & 07777;
    a.owner = st.st_uid;
    a.group = st.st_gid;
    return a;
}

std::optional<KsDate> KsFileManager::modificationDate(const std::string& path) {
    auto a = attributesOfItem(path);
    if (!a) return std::nullopt;
    return a->modificationDate;
}

// Follows links, so a dangling link counts as absent. `isDirectory` is written only when the
// answer is true; callers must set it beforehand if they read it regardless.
bool KsFileManager::fileExists(const std::string& path, bool* isDirectory) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    if (isDirectory) *isDirectory = S_ISDIR(st.st_mode);
    return true;
}

bool KsFileManager::createDirectory(const std::string& path, bool intermediates, uint32_t mode, std::string* error) {
    // Without `intermediates` a folder that already exists is a failure (EEXIST), while the loop
    // below accepts it.
    if (!intermediates) {
        if (::mkdir(path.c_str(), mode) != 0) return fail(error, "Cannot create the folder", path, errno);
        return true;
    }
    // Grows the path one component at a time and tries to make each prefix. If a later one fails,
    // the folders already made stay.
    std::string partial;
    for (const std::string& c : KsString::pathComponents(path)) {
        partial = partial.empty() ? c : KsString::appendingPathComponent(partial, c);
        if (::mkdir(partial.c_str(), mode) == 0) continue;
        // Saved at once, because the stat inside fileExists may overwrite errno.
        int err = errno;
        bool isDir = false;
        // Trying mkdir first and looking only on EEXIST means that another process making the same
        // folder in between does no harm. A link to a folder passes too, since fileExists follows
        // it.
        if (err == EEXIST && fileExists(partial, &isDir) && isDir) continue;
        // EEXIST here means that something other than a folder is in the way, so the text says
        // "Not a directory" rather than "File exists".
        return fail(error, "Cannot create the folder", partial, err == EEXIST ? ENOTDIR : err);
    }
    return true;
}

bool KsFileManager::removeItem(const std::string& path, std::string* error) {
    std::error_code ec;
    // remove_all reports nothing for a missing path, so absence is tested first. symlink_status
    // looks at the link itself, which lets a dangling link be removed.
    if (!fs::exists(fs::symlink_status(path, ec))) return fail(error, "Cannot remove", path, ENOENT);
    fs::remove_all(path, ec);
    if (ec) return fail(error, "Cannot remove", path, ec.value());
    return true;
}

bool KsFileManager::moveItem(const std::string& from, const std::string& to, std::string* error) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    // EXDEV means the two paths lie on different file systems, where rename cannot work. Only then
    // is the item copied and the source removed, and the source is touched only after the whole
    // copy succeeded. Unlike rename, this is not one atomic step.
    if (errno != EXDEV) return fail(error, "Cannot move", from, errno);
    return copyItem(from, to, error) && removeItem(from, error);
}

bool KsFileManager::copyItem(const std::string& from, const std::string& to, std::string* error) {
    std::error_code ec;
    // Links are copied as links, not as what they point to. No overwrite option is given, so an
    // existing file at the target is an error.
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) return fail(error, "Cannot copy", from, ec.value());
    return true;
}

namespace {

// Temporary files of earlier writes that were cut short (a crash, a kill) and have not changed for
// an hour: regular files of this user named as writeAtomically names them (".NAME.XXXXXX"). A
// folder is listed once per process, on its first write, and each name's leftovers are removed
// when that name is first written, so that a sequence of writes into a large folder costs the same
// per write as into an empty one.
class StaleTemporaries {
public:
    // The lock is held through listing and unlinking, so a second thread writing into the same
    // folder waits for the list instead of finding it half made.
    void removeFor(const std::string& folder, const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        // The folder's entry stays even when its list is empty; its presence is what records that
        // the folder has been listed.
        auto [at, fresh] = folders_.try_emplace(folder);
        if (fresh) at->second = list(folder);
        auto found = at->second.find(name);
        if (found == at->second.end()) return;
        for (const std::string& entry : found->second) {
            // Checked again: the file may have been replaced since the folder was listed.
            const std::string path = KsString::appendingPathComponent(folder, entry);
            struct stat st;
            if (::lstat(path.c_str(), &st) == 0 && isStale(st, ::time(nullptr))) ::unlink(path.c_str());
        }
        // Dropping the name makes later writes of it return at the lookup above, with no further
        // file system calls.
        at->second.erase(found);
    }

private:
    static constexpr time_t kStaleSeconds = 3600;
    static constexpr size_t kSuffix = 6;  // the XXXXXX of mkostemp

    // An age of 3600 seconds counts as stale, 3599 does not, so a temporary another process is
    // still writing is left alone. A modification time in the future gives a negative age and is
    // kept.
    static bool isStale(const struct stat& st, time_t now) {
        return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && now - st.st_mtime >= kStaleSeconds;
    }

    // Target name -> its stale temporaries.
    static std::unordered_map<std::string, std::vector<std::string>> list(const std::string& folder) {
        std::unordered_map<std::string, std::vector<std::string>> stale;
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) return stale;
        const time_t now = ::time(nullptr);
        while (dirent* e = ::readdir(dir)) {
            const std::string entry = e->d_name;
            // The shortest match has nine characters: a dot, one character of name, a dot and the
            // six of the suffix. In ".a.Ab12Cd" the second dot is at index 9 - 6 - 1 = 2.
            if (entry.size() < kSuffix + 3 || entry[0] != '.' || entry[entry.size() - kSuffix - 1] != '.') continue;
            struct stat st;
            // Looks the entry up relative to the open folder and does not follow links, so a link
            // with a matching name fails the regular-file test and stays.
            if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !isStale(st, now)) continue;
            // Cuts the target name out of the middle: ".report.txt.Ab12Cd" has 18 characters, so
            // substr(1, 10) gives "report.txt".
            stale[entry.substr(1, entry.size() - kSuffix - 2)].push_back(entry);
        }
        ::closedir(dir);
        return stale;
    }

    // Guards folders_, which every thread that writes shares.
    std::mutex mutex_;
    // Folder, then target name, then the entries to remove. Folders are keyed by their spelling,
    // so "a" and "./a" are listed separately.
    std::unordered_map<std::string, std::unordered_map<std::string, std::vector<std::string>>> folders_;
};

void removeStaleTemporaries(const std::string& folder, const std::string& name) {
    static StaleTemporaries* shared = new StaleTemporaries;  // outlives writes made at exit
    shared->removeFor(folder, name);
}

}  // namespace

// Splits the path exactly as writeAtomically does and uses the same table, so a folder listed
// through either one is not listed again by the other.
void KsRemoveStaleTemporariesOf(const std::string& path) {
    std::string folder = KsString::deletingLastPathComponent(path);
    if (folder.empty()) folder = ".";
    removeStaleTemporaries(folder, KsString::lastPathComponent(path));
}

bool KsFileManager::writeAtomically(const std::string& path, const void* bytes, size_t size, uint32_t mode,
                                    std::string* error) {
    std::string folder = KsString::deletingLastPathComponent(path);
    // A bare file name has no folder part; the temporary must still sit beside the target, because
    // rename works only within one file system.
    if (folder.empty()) folder = ".";
    removeStaleTemporaries(folder, KsString::lastPathComponent(path));
    std::string temp = KsString::appendingPathComponent(folder, "." + KsString::lastPathComponent(path) + ".XXXXXX");
    Fd f;
    // mkostemp replaces the six X in place, so from here on `temp` holds the real name.
    f.fd = ::mkostemp(temp.data(), O_CLOEXEC);  // O_EXCL: never an existing file
    if (f.fd < 0) return fail(error, "Cannot create a temporary file for", path, errno);
    // Takes the error by value, so the unlink cannot change the errno that is reported.
    auto abandon = [&](int err) {
        ::unlink(temp.c_str());
        return fail(error, "Cannot write", path, err);
    };
    // mkostemp creates the file readable and writable by its owner only. fchmod sets `mode`
    // exactly, without the umask, before any contents are written.
    if (::fchmod(f.fd, mode) != 0) return abandon(errno);
    const char* p = static_cast<const char*>(bytes);
    size_t left = size;
    // write may take fewer bytes than asked, so the rest is offered again from where it stopped. A
    // size of zero skips the loop and leaves an empty file.
    while (left > 0) {
        ssize_t n = ::write(f.fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon(errno);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // The contents must reach the disk before the rename; otherwise a crash could leave the new
    // name on a file with missing contents.
    if (::fsync(f.fd) != 0) return abandon(errno);
    int closed = ::close(f.fd);
    // Cleared even when close failed, so that ~Fd does not close the number again after another
    // thread may have been given it.
    f.fd = -1;
    if (closed != 0) return abandon(errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) return abandon(errno);
    // The rename itself reaches the disk with the folder.
    Fd d;
    d.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure here comes after the rename: `path` already has the new contents, although the
    // answer is false.
    if (d.fd < 0 || ::fsync(d.fd) != 0) return fail(error, "Cannot flush the folder of", path, errno);
    return true;
}

namespace {

bool trustedOwner(const struct stat& st) { return st.st_uid == ::getuid() || st.st_uid == 0; }

// The counterpart of fail for rejections by rule, where no errno applies and `why` gives the
// reason.
bool refuse(std::string* error, const std::string& path, const char* why) {
    if (error) *error = KsFormat("Refusing \"%s\": %s", path.c_str(), why);
    return false;
}

// Every symbolic link on the way to `path` (and on the way to its targets) must be its owner's
// or root's and sit in a folder nobody else can write to: whoever can place a link there chooses
// what the path names, however trusted what it names is.
bool linksAreTrusted(const std::string& path, unsigned depth, std::string* error) {
    // Depth counts links nested in the targets of other links, not links side by side in one path.
    // It ends the recursion for links that point at each other.
    if (depth > 40) return refuse(error, path, "its symbolic links nest too deeply");
    std::string absolute = path;
    // The walk starts at the root, so for a relative path the folders leading to the current
    // directory are examined as well.
    if (absolute.empty() || absolute[0] != '/') {
        char* cwd = ::getcwd(nullptr, 0);
        if (!cwd) return fail(error, "Cannot resolve", path, errno);
        absolute = std::string(cwd) + "/" + absolute;
        std::free(cwd);
    }
    std::string prefix;  // resolved so far, without a trailing '/'
    size_t at = 0;
    while (at < absolute.size()) {
        size_t end = absolute.find('/', at);
        if (end == std::string::npos) end = absolute.size();
        const std::string part = absolute.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // `prefix` is already free of links, so dropping its last component gives the real
            // parent. If /a/link points to /x/y, then /a/link/.. becomes /x, not /a.
            prefix = KsString::deletingLastPathComponent(prefix.empty() ? "/" : prefix);
            if (prefix == "/") prefix.clear();
            continue;
        }
        const std::string candidate = prefix + "/" + part;
        struct stat st;
        // Every component has to exist; a missing one fails the whole check.
        if (::lstat(candidate.c_str(), &st) != 0) return fail(error, "Cannot resolve", path, errno);
        if (!S_ISLNK(st.st_mode)) {
            prefix = candidate;
            continue;
        }
        struct stat holder;
        const std::string folder = prefix.empty() ? "/" : prefix;
        if (::stat(folder.c_str(), &holder) != 0) return fail(error, "Cannot read the attributes of", folder, errno);
        // The sticky bit makes no difference here: a link placed directly in /tmp is refused,
        // although isTrustedFolder can accept /tmp as a parent folder.
        if (!trustedOwner(holder) || (holder.st_mode & (S_IWGRP | S_IWOTH)))
            return refuse(error, candidate, "it is a symbolic link in a folder others can write to");
        if (!trustedOwner(st)) return refuse(error, candidate, "it is a symbolic link owned by another user");
        char target[PATH_MAX];
        const ssize_t n = ::readlink(candidate.c_str(), target, sizeof target - 1);
        if (n < 0) return fail(error, "Cannot resolve", candidate, errno);
        // readlink does not end the text with a NUL, so the length has to come from `n`.
        std::string to(target, size_t(n));
        // A relative target starts at the folder holding the link: "../b" in /a becomes "/a/../b".
        // At the root this gives a double slash, whose empty part the loop skips.
        if (to.empty() || to[0] != '/') to = folder + "/" + to;
        // The target's own links are examined before realpath resolves them away below.
        if (!linksAreTrusted(to, depth + 1, error)) return false;
        char* resolved = ::realpath(candidate.c_str(), nullptr);
        if (!resolved) return fail(error, "Cannot resolve", candidate, errno);
        prefix = resolved;
        std::free(resolved);
        // The root is held as an empty string, so that the next candidate is "/part" and not
        // "//part".
        if (prefix == "/") prefix.clear();
    }
    return true;
}

}  // namespace

bool KsFileManager::isTrustedFolder(const std::string& folder, unsigned strictLevels, std::string* error) {
    // Must look at the path as given: once it is resolved, the links that led there can no longer
    // be seen.
    if (!linksAreTrusted(folder, 0, error)) return false;
    std::optional<std::string> resolved = resolvingSymlinks(folder);
    if (!resolved) return fail(error, "Cannot resolve", folder, errno);
    // From the folder up to the root.
    std::string path = *resolved;
    // Level 0 is the folder itself. With strictLevels 1, /tmp/work must not be writable by others,
    // while /tmp at level 1 passes because it is sticky; with strictLevels 2, /tmp is refused.
    for (unsigned level = 0;; ++level) {
        struct stat st;
        // The path was resolved already, so lstat should meet no link; one that was put there
        // since is refused as not being a folder.
        if (::lstat(path.c_str(), &st) != 0) return fail(error, "Cannot read the attributes of", path, errno);
        if (!S_ISDIR(st.st_mode)) return refuse(error, path, "it is not a folder");
        if (!trustedOwner(st)) return refuse(error, path, "it is owned by another user");
        bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        if (othersWrite && (level < strictLevels || !(st.st_mode & S_ISVTX)))
            return refuse(error, path, "it is writable by group or others");
        if (path == "/") return true;
        path = KsString::deletingLastPathComponent(path);
        // Ensures that the climb reaches "/", the only place where the loop ends with true.
        if (path.empty()) path = "/";
    }
}

int KsFileManager::openTrusted(const std::string& path, std::string* error) {
    // O_NONBLOCK keeps the open from hanging on a pipe without a writer, before the type check can
    // refuse it. O_NOCTTY keeps a terminal from becoming the controlling one.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ELOOP)
            refuse(error, path, "it is a symbolic link");
        else
            fail(error, "Cannot open", path, errno);
        return -1;
    }
    struct stat st;
    bool ok = false;
    if (::fstat(fd, &st) != 0)
        fail(error, "Cannot read the attributes of", path, errno);
    else if (!S_ISREG(st.st_mode))
        refuse(error, path, "it is not a regular file");
    else if (!trustedOwner(st))
        refuse(error, path, "it is owned by another user");
    else if (st.st_mode & (S_IWGRP | S_IWOTH))
        refuse(error, path, "it is writable by group or others");
    else
        ok = true;
    if (!ok) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The descriptor is closed again, so the answer describes the moment of the check. readFile with
// trustedOnly reads from the very descriptor that was checked.
bool KsFileManager::isTrustedFile(const std::string& path, std::string* error) {
    std::string folder = KsString::deletingLastPathComponent(path);
    if (!isTrustedFolder(folder.empty() ? "." : folder, 1, error)) return false;
    int fd = openTrusted(path, error);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::optional<KsBytes> KsFileManager::readFile(const std::string& path, const KsReadOptions& options,
                                               std::string* error) {
    Fd f;
    if (options.trustedOnly) {
        std::string folder = KsString::deletingLastPathComponent(path);
        if (!isTrustedFolder(folder.empty() ? "." : folder, 1, error)) return std::nullopt;
        f.fd = openTrusted(path, error);
        // Returns before the general check below, which would replace openTrusted's more exact
        // text.
        if (f.fd < 0) return std::nullopt;
    } else {
        // Nonblocking, so that a pipe cannot stall the call before regularOnly is applied.
        f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (options.noFollow ? O_NOFOLLOW : 0) | O_NONBLOCK);
    }
    if (f.fd < 0) {
        fail(error, "Cannot open", path, errno);
        return std::nullopt;
    }
    struct stat st;
    if (::fstat(f.fd, &st) != 0) {
        fail(error, "Cannot read the attributes of", path, errno);
        return std::nullopt;
    }
    if (options.regularOnly && !S_ISREG(st.st_mode)) {
        fail(error, "Not a regular file:", path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        return std::nullopt;
    }
    // Refuses early, before any memory is set aside. The count in the loop still enforces the
    // limit for files that grow and for those whose size says nothing.
    if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > options.maxBytes) {
        fail(error, "File too large:", path, EFBIG);
        return std::nullopt;
    }
    // A regular file is read straight into bytes made for the size it has; what a file holds
    // beyond that (one that grows), and what other files hold, goes through the buffer.
    KsBytes out;
    if (S_ISREG(st.st_mode)) out = KsBytesMakeUninitialized(static_cast<size_t>(st.st_size));
    size_t used = 0;
    uint8_t buffer[65536];
    while (true) {
        // A 100000-byte file is read into `out` until `used` is 100000; the next read goes to the
        // buffer and its 0 ends the loop. A file that reports size 0 but has contents is read
        // wholly through the buffer.
        const bool direct = used < out.size();
        ssize_t n = ::read(f.fd, direct ? out.data() + used : buffer, direct ? out.size() - used : sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(error, "Cannot read", path, errno);
            return std::nullopt;
        }
        if (n == 0) break;
        // With maxBytes 10, ten bytes pass and an eleventh is refused.
        if (used + static_cast<size_t>(n) > options.maxBytes) {
            fail(error, "File too large:", path, EFBIG);
            return std::nullopt;
        }
        if (!direct) {
            // Grown and copied in one piece (a range of bytes would be copied one at a time).
            out.resize(used + static_cast<size_t>(n));
            std::memcpy(out.data() + used, buffer, static_cast<size_t>(n));
        }
        used += static_cast<size_t>(n);
    }
    out.resize(used);  // a file that became shorter
    return out;
}

// realpath allocates the result, which is freed here. On failure errno is left as realpath set it,
// and isTrustedFolder puts it in its message.
std::optional<std::string> KsFileManager::resolvingSymlinks(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

std::string KsFileManager::homeDirectory() {
    std::string home = envOr("HOME");
    if (!home.empty()) return home;
    // The entry belongs to the C library and may be overwritten by a later lookup, so the folder
    // is copied into the returned string.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::string KsFileManager::temporaryDirectory() {
    std::string tmp = envOr("TMPDIR");
    return tmp.empty() ? std::string("/tmp") : tmp;
}

std::string KsFileManager::cachesDirectory() {
    std::string base = envOr("XDG_CACHE_HOME");
    // A relative value would change meaning with the current directory, so it is ignored like an
    // empty one: XDG_CACHE_HOME=cache still gives the .cache folder in the home directory.
    if (base.empty() || base[0] != '/') base = KsString::appendingPathComponent(homeDirectory(), ".cache");
    return KsString::appendingPathComponent(base, "vexilo");
}

std::string KsFileManager::configDirectory() {
    std::string base = envOr("XDG_CONFIG_HOME");
    if (base.empty() || base[0] != '/') base = KsString::appendingPathComponent(homeDirectory(), ".config");
    return KsString::appendingPathComponent(base, "vexilo");
}
