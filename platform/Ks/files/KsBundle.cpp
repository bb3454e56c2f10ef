/*
 * Finds bundles, reads their property lists, resources and string tables, and loads plug-in
 * executables. A process-wide table owns one KsBundle for each folder path opened, while the main
 * and framework bundles are separate statics made on first use. Each bundle reads its property
 * list and string tables lazily under its own recursive lock and keeps the results, including
 * failures. Loading runs in a fixed order: property list, folder and file checks on an open
 * descriptor, dlopen, entry point lookup, entry point call. Framework resources come from
 * compiled-in bytes and reach the disk only when a caller asks for a path.
 */
#include "platform/Ks/files/KsBundle.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <span>

#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/core/KsString.h"
#include "platform/Ks/files/KsFileManager.h"
#include "platform/Ks/files/KsResources.h"
#include "platform/Ks/plist/KsPropertyListSerialization.h"

const char* const KsFrameworkBundleIdentifier = "org.vexilo.framework";
const char* const KsBundleIdentifierKey = "KsBundleIdentifier";
const char* const KsBundleExecutableKey = "KsExecutable";
const char* const KsBundleVersionKey = "KsBundleVersion";
const char* const KsBundleErrorDomain = "KsBundleErrorDomain";

KS_DEFINE_CLASS(KsBundle, KsObject, nullptr)

namespace {

#if defined(__x86_64__)
constexpr uint16_t kHostMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kHostMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr uint16_t kHostMachine = EM_386;
#elif defined(__arm__)
constexpr uint16_t kHostMachine = EM_ARM;
#elif defined(__riscv)
constexpr uint16_t kHostMachine = EM_RISCV;
#else
#error "unknown processor architecture"
#endif
// The class is compared as well as the machine because one machine number can serve two pointer
// sizes: x86-64 code with 4-byte pointers also carries EM_X86_64 but is ELFCLASS32, and a 64-bit
// process cannot load it.
constexpr unsigned char kHostClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;

// The three header fields that decide whether this process can load a file; openExecutable
// compares them with kHostClass, kHostMachine and ET_DYN.
struct ElfIdentity {
    unsigned char elfClass = 0;
    uint16_t type = 0;
    uint16_t machine = 0;
};

// Reads the identification and the type and machine fields, which sit at the same offsets in
// both classes. Little- and big-endian files are both understood.
std::optional<ElfIdentity> readElfIdentity(int fd) {
    // EI_NIDENT is 16, so these 20 bytes hold the identification, then e_type at offset 16 and
    // e_machine at offset 18.
    unsigned char h[EI_NIDENT + 4];
    ssize_t n = ::pread(fd, h, sizeof h, 0);
    // A file shorter than 20 bytes gives a short read and counts as no ELF file, so the fields
    // below are never taken from unfilled bytes.
    if (n != static_cast<ssize_t>(sizeof h) || std::memcmp(h, ELFMAG, SELFMAG) != 0) return std::nullopt;
    bool big = h[EI_DATA] == ELFDATA2MSB;
    auto half = [&](int off) {
        // The byte order comes from the file, not the host. EM_X86_64 is 62 (0x3E): stored
        // little-endian as 3E 00 it gives 0x3E | 0x00 << 8 = 62, and a big-endian file storing 00
        // 3E gives 0x00 << 8 | 0x3E = 62 too.
        return static_cast<uint16_t>(big ? (h[off] << 8) | h[off + 1] : h[off] | (h[off + 1] << 8));
    };
    return ElfIdentity{h[EI_CLASS], half(EI_NIDENT), half(EI_NIDENT + 2)};
}

std::optional<ElfIdentity> readElfIdentity(const std::string& path) {
    // Not blocking: a FIFO or device in a bundle's place would otherwise hang the open.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<ElfIdentity> id;
    // The type is tested on the open descriptor, so the file tested is the one read even if the
    // path is replaced in between.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) id = readElfIdentity(fd);
    ::close(fd);
    return id;
}

constexpr const char* kInfoFileName = "Bundle.plist";
// Information property lists and string tables are small; anything larger is refused.
constexpr uint64_t kMaxInfoBytes = 4u << 20;

// Answers false so that a failing function can report and return in one statement; openExecutable,
// which returns a descriptor, writes `return setError(...), -1` and the comma operator makes the
// result -1.
bool setError(Ref<KsError>* error, int64_t code, std::string text) {
    ksSetError(error, KsBundleErrorDomain, code, std::move(text));
    return false;
}

// Passes on an error object made earlier, such as the remembered loadError_ or infoError_; a null
// `error` means the caller does not want the reason.
bool setError(Ref<KsError>* error, const Ref<KsError>& e) {
    if (error) *error = e;
    return false;
}

// A property-list dictionary from bytes, or nothing with an error naming `what`.
std::optional<KsDictionary> readDictionary(std::span<const uint8_t> bytes, const std::string& what,
                                           Ref<KsError>* error) {
    // Two failures end here: bytes that do not parse, whose reason is the parser's, and bytes that
    // parse to something other than a dictionary, such as an array, for which the parser has no
    // error to quote.
    Ref<KsError> parseError;
    auto value = KsPropertyListSerialization::propertyListWithData(bytes, KsPropertyListMutability::Immutable, nullptr,
                                                                   &parseError);
    if (value && value->isDictionary()) return *value->getIfDictionary();
    std::string reason = value ? std::string("it is not a dictionary") : parseError->localizedDescription();
    setError(error, KsBundleErrorInvalidInfo,
             KsFormat("The property list \"%s\" cannot be read: %s", what.c_str(), reason.c_str()));
    return std::nullopt;
}

// Keeps a name to a single path component, so that joining it to a folder cannot lead out of that
// folder: "Tool.so" passes, while "", "..", and "lib/Tool.so" do not.
bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// A subfolder may have several components but must stay below the resources: "icons/small" passes,
// "/icons" and "icons/../.." do not. Empty means the resource folder itself.
bool isPlainSubfolder(const std::string& subfolder) {
    if (subfolder.empty()) return true;
    if (subfolder.front() == '/') return false;
    for (const std::string& c : KsString::pathComponents(subfolder))
        if (c == "." || c == "..") return false;
    return true;
}

// `lock` guards all the fields and is not recursive, so nothing that takes it may be called while
// it is held; bundleIdentifier() of the main bundle does take it. Nothing is ever erased from
// `byPath`, which is what keeps the raw pointers handed out by the lookups valid.
struct BundleTable {
    std::mutex lock;
    std::map<std::string, Ref<KsBundle>> byPath;
    std::string mainIdentifier;
    bool mainIdentifierSet = false;
};

// The table is allocated and never deleted, so it can still be used by code that runs during
// static destruction at exit.
BundleTable& bundles() {
    static BundleTable* t = new BundleTable;  // bundles are never unloaded
    return *t;
}

// The home directory stands in when the link under /proc cannot be resolved, so the main bundle
// still gets a path.
std::string executableFolder() {
    auto exe = KsFileManager::resolvingSymlinks("/proc/self/exe");
    return exe ? KsString::deletingLastPathComponent(*exe) : KsFileManager::homeDirectory();
}

// The address of one of the library's own functions tells which module holds this code. When the
// library is linked into the program itself, that module is the program and the answer is the
// executable's folder.
std::string libraryFolder() {
    Dl_info info;
    if (::dladdr(reinterpret_cast<void*>(&KsBundle::frameworkBundle), &info) && info.dli_fname) {
        if (auto p = KsFileManager::resolvingSymlinks(info.dli_fname)) return KsString::deletingLastPathComponent(*p);
    }
    return executableFolder();
}

// A name for the framework's resource cache that changes whenever any resource does.
std::string resourceDigest() {
    // Each byte is folded in by xor and then multiplied, so the result depends on the order of the
    // bytes and also on the order in which KsResources::paths() lists the resources.
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void* p, size_t n) {
        auto* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    };
    for (const std::string& path : KsResources::paths()) {
        const KsResourceEntry* e = KsResources::find(path);
        // The extra byte is the string's terminating zero, which separates path from contents:
        // path "ab" with contents "c" and path "a" with contents "bc" would otherwise feed in the
        // same bytes.
        mix(path.data(), path.size() + 1);
        mix(e->bytes, e->size);
    }
    return KsFormat("%016llx", static_cast<unsigned long long>(h));
}

}  // namespace

KsBundle::KsBundle(Kind kind, std::string path) : kind_(kind), path_(std::move(path)) {}

KsBundle* KsBundle::mainBundle() {
    static KsBundle* main = [] {
        Ref<KsBundle> b = Ref<KsBundle>::adopt(new KsBundle(Kind::Main, executableFolder()));
        return b.leak();
    }();
    return main;
}

void KsBundle::setMainBundleIdentifier(const std::string& identifier) {
    BundleTable& t = bundles();
    std::lock_guard<std::mutex> guard(t.lock);
    t.mainIdentifier = identifier;
    // An empty identifier clears the flag, which makes bundleIdentifier() consult the environment
    // variable again.
    t.mainIdentifierSet = !identifier.empty();
}

KsBundle* KsBundle::frameworkBundle() {
    static KsBundle* framework = [] {
        Ref<KsBundle> b = Ref<KsBundle>::adopt(new KsBundle(Kind::Framework, libraryFolder()));
        return b.leak();
    }();
    return framework;
}

// The folder is tested before the table is searched, so a folder that has since been removed
// answers null even though its bundle is still in the table. Search and insertion happen under one
// lock, so two threads asking for the same path get the same object.
Ref<KsBundle> KsBundle::bundleWithPath(const std::string& path) {
    if (path.empty()) return nullptr;
    std::string standard = KsString::standardizingPath(path);
    bool isDir = false;
    if (!KsFileManager::fileExists(standard, &isDir) || !isDir) return nullptr;
    BundleTable& t = bundles();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.byPath.find(standard);
    if (it != t.byPath.end()) return it->second;
    Ref<KsBundle> b = Ref<KsBundle>::adopt(new KsBundle(Kind::Folder, standard));
    t.byPath.emplace(standard, b);
    return b;
}

KsBundle* KsBundle::bundleWithIdentifier(const std::string& identifier) {
    if (identifier == KsFrameworkBundleIdentifier) return frameworkBundle();
    // Must come before the table lock is taken: the main bundle's bundleIdentifier() locks the
    // same non-recursive mutex and would deadlock. The loop below may call it under the lock
    // because the table holds only folder bundles, whose identifier comes from their property
    // list.
    if (mainBundle()->bundleIdentifier() == identifier) return mainBundle();
    BundleTable& t = bundles();
    std::lock_guard<std::mutex> guard(t.lock);
    for (auto& [path, b] : t.byPath)
        if (b->bundleIdentifier() == identifier) return b.get();
    return nullptr;
}

KsBundle* KsBundle::bundleContainingAddress(const void* address) {
    Dl_info info;
    if (!address || !::dladdr(address, &info) || !info.dli_fname) return nullptr;
    Dl_info own;
    // The module's load address is compared, not its name, so differing spellings of the library's
    // path do not matter. This test comes before the one for the host, so when the library is
    // linked into the program, the program's own code also answers the framework bundle.
    if (::dladdr(reinterpret_cast<void*>(&KsBundle::frameworkBundle), &own) && own.dli_fbase == info.dli_fbase)
        return frameworkBundle();
    auto module = KsFileManager::resolvingSymlinks(info.dli_fname);
    if (!module) return nullptr;
    if (auto exe = KsFileManager::resolvingSymlinks("/proc/self/exe"); exe && *exe == *module) return mainBundle();
    BundleTable& t = bundles();
    std::lock_guard<std::mutex> guard(t.lock);
    // The first pass needs no file access and no bundle lock, since loadedBase_ is atomic. It
    // finds bundles whose load() has got as far as recording the base, which happens before the
    // entry point is called.
    for (auto& [path, b] : t.byPath)
        if (const void* base = b->loadedBase_.load(); base && base == info.dli_fbase) return b.get();
    // The second pass compares resolved paths and so also finds a bundle whose base is not
    // recorded yet, for example when the executable's static initializers call in here while
    // dlopen is still running.
    for (auto& [path, b] : t.byPath) {
        std::string exe = b->executablePath();
        if (exe.empty()) continue;
        if (auto resolved = KsFileManager::resolvingSymlinks(exe); resolved && *resolved == *module) return b.get();
    }
    return nullptr;
}

void KsBundle::readInfoDictionary() const {
    // Called with lock_ held.
    if (infoRead_) return;
    // Set before reading, so a failed read is not repeated: infoError_ keeps the reason and info_
    // stays empty for the life of the bundle.
    infoRead_ = true;
    if (kind_ == Kind::Framework) {
        if (const KsResourceEntry* e = KsResources::find(kInfoFileName))
            if (auto d = readDictionary({e->bytes, e->size}, kInfoFileName, &infoError_)) info_ = std::move(*d);
        return;
    }
    if (kind_ != Kind::Folder) return;
    std::string path = KsString::appendingPathComponent(path_, kInfoFileName);
    // A missing property list is not an error; info_ stays empty and infoError_ null. This lets a
    // folder bundle do without one and use the default executable name.
    if (!KsFileManager::fileExists(path)) return;
    std::string reason;
    auto bytes = KsFileManager::readFile(path, {.regularOnly = true, .maxBytes = kMaxInfoBytes}, &reason);
    if (!bytes) {
        setError(&infoError_, KsBundleErrorInvalidInfo,
                 KsFormat("The property list \"%s\" cannot be read: %s", path.c_str(), reason.c_str()));
        return;
    }
    if (auto d = readDictionary(*bytes, path, &infoError_)) info_ = std::move(*d);
}

// The reference stays usable after the lock is released because info_ is not written again once
// infoRead_ is set.
const KsDictionary& KsBundle::infoDictionary() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    readInfoDictionary();
    return info_;
}

std::optional<KsValue> KsBundle::objectForInfoDictionaryKey(const std::string& key) const {
    const KsValue* v = infoDictionary().find(key);
    if (!v) return std::nullopt;
    return *v;
}

Ref<KsError> KsBundle::infoDictionaryError() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    readInfoDictionary();
    return infoError_;
}

// The framework's identifier is fixed and is not looked up in its property list. For the main
// bundle, an environment variable that is set but empty counts as unset.
std::optional<std::string> KsBundle::bundleIdentifier() const {
    switch (kind_) {
        case Kind::Framework: return std::string(KsFrameworkBundleIdentifier);
        case Kind::Main: {
            BundleTable& t = bundles();
            std::lock_guard<std::mutex> guard(t.lock);
            if (t.mainIdentifierSet) return t.mainIdentifier;
            const char* env = std::getenv("VEXILO_HOST_BUNDLE_ID");
            if (env && *env) return std::string(env);
            return std::nullopt;
        }
        case Kind::Folder:
            if (const std::string* id = infoDictionary().findString(KsBundleIdentifierKey)) return *id;
            break;
    }
    return std::nullopt;
}

// For the framework the digest is part of the folder name, so changed resources go to a new folder
// instead of mixing with files written earlier. The digest is computed over all compiled-in
// resources on each call, which makes this costly in a loop.
std::string KsBundle::resourcePath() const {
    if (kind_ == Kind::Framework)
        return KsString::appendingPathComponent(KsFileManager::cachesDirectory(), "Framework-" + resourceDigest());
    return KsString::appendingPathComponent(path_, "Resources");
}

std::string KsBundle::executablePath() const {
    if (kind_ != Kind::Folder) return {};
    // The default name follows the folder: "/plugins/Blur.plugin" gives
    // "/plugins/Blur.plugin/Blur.so". A "KsExecutable" entry replaces it, and one that is not a
    // string or not a plain name gives an empty path rather than falling back to the default.
    std::string name = KsString::deletingPathExtension(KsString::lastPathComponent(path_)) + ".so";
    if (const KsValue* named = infoDictionary().find(KsBundleExecutableKey)) {
        const std::string* s = named->getIfString();
        if (!s || !isPlainName(*s)) return {};
        name = *s;
    }
    return KsString::appendingPathComponent(path_, name);
}

// Writes a compiled-in resource into the cache folder unless the file there already has the same
// bytes. Contents are compared, not just existence, so a damaged or altered cache file is written
// again. `outPath` is set only on success.
bool KsBundle::materialize(const std::string& relative, std::string& outPath) const {
    const KsResourceEntry* e = KsResources::find(relative);
    if (!e) return false;
    std::string target = KsString::appendingPathComponent(resourcePath(), relative);
    auto existing = KsFileManager::readFile(target, {.maxBytes = e->size, .noFollow = true});
    if (existing && existing->size() == e->size && std::equal(existing->begin(), existing->end(), e->bytes)) {
        outPath = target;
        return true;
    }
    // The result is ignored on purpose: if the caches folder could not be made, creating the
    // target's folder on the next line fails and decides the outcome.
    KsFileManager::createDirectory(KsFileManager::cachesDirectory(), true, 0700);
    if (!KsFileManager::createDirectory(KsString::deletingLastPathComponent(target), true, 0700)) return false;
    if (!KsFileManager::writeAtomically(target, e->bytes, e->size, 0644)) return false;
    outPath = target;
    return true;
}

std::optional<std::string> KsBundle::pathForResource(const std::string& name, const std::string& type,
                                                     const std::string& subfolder) const {
    // Checked before any path is built, for all kinds of bundle. With name "logo", type "png" and
    // subfolder "icons" the relative path becomes "icons/logo.png"; with an empty type it is
    // "icons/logo", without a trailing dot.
    if (!isPlainName(name) || type.find('/') != std::string::npos || !isPlainSubfolder(subfolder)) return std::nullopt;
    std::string file = type.empty() ? name : name + "." + type;
    std::string relative = subfolder.empty() ? file : KsString::appendingPathComponent(subfolder, file);
    if (kind_ == Kind::Framework) {
        std::string out;
        if (!materialize(relative, out)) return std::nullopt;
        return out;
    }
    std::string path = KsString::appendingPathComponent(resourcePath(), relative);
    bool isDir = false;
    if (!KsFileManager::fileExists(path, &isDir)) return std::nullopt;
    return path;
}

std::optional<KsBytes> KsBundle::dataForResource(const std::string& name, const std::string& type,
                                                 const std::string& subfolder) const {
    // The framework's bytes are copied straight from the compiled-in entry, so nothing is written
    // to the cache as pathForResource would do. The name rules are repeated here because that
    // function is bypassed.
    if (kind_ == Kind::Framework) {
        if (!isPlainName(name) || type.find('/') != std::string::npos || !isPlainSubfolder(subfolder))
            return std::nullopt;
        std::string file = type.empty() ? name : name + "." + type;
        const KsResourceEntry* e =
            KsResources::find(subfolder.empty() ? file : KsString::appendingPathComponent(subfolder, file));
        if (!e) return std::nullopt;
        return KsBytes(e->bytes, e->bytes + e->size);
    }
    auto path = pathForResource(name, type, subfolder);
    if (!path) return std::nullopt;
    return KsFileManager::readFile(*path);
}

std::string KsBundle::localizedStringForKey(const std::string& key, const std::string& value,
                                            const std::string& table) const {
    std::string name = table.empty() ? "Localizable" : table;
    const KsDictionary* strings = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        auto it = stringTables_.find(name);
        if (it == stringTables_.end()) {
            // A table that is missing, too large or unreadable is stored as an empty dictionary,
            // so later lookups do not go back to the disk and simply fall through to `value` or
            // the key.
            KsDictionary loaded;
            if (auto bytes = dataForResource(name, "strings"); bytes && bytes->size() <= kMaxInfoBytes)
                if (auto d = readDictionary(*bytes, name + ".strings", nullptr)) loaded = std::move(*d);
            it = stringTables_.emplace(name, std::move(loaded)).first;
        }
        // The pointer is used after the lock is released. That works because inserting other
        // tables into a std::map does not move existing elements.
        strings = &it->second;  // entries are never removed or replaced
    }
    if (const std::string* text = strings->findString(key)) return *text;
    // For a key "Open" that the table lacks, a `value` of "Open File" is answered as it is, while
    // an empty `value` gives "Open".
    return value.empty() ? key : value;
}

// Holds at most one number, for example {62} for x86-64. Bundles that are not folders have an
// empty executable path, which cannot be opened, so they give an empty list.
std::vector<uint16_t> KsBundle::executableArchitectures() const {
    auto id = readElfIdentity(executablePath());
    if (!id) return {};
    return {id->machine};
}

// On success the caller owns the returned descriptor and must close it or keep it. The steps go
// from the property list to the folders and then to the file.
int KsBundle::openExecutable(Ref<KsError>* error) const {
    if (kind_ != Kind::Folder)
        return setError(error, KsBundleErrorNoExecutable,
                        KsFormat("The bundle \"%s\" has no loadable executable", path_.c_str())),
               -1;
    // An unreadable property list has to stop the load here: info_ would be empty, and
    // executablePath() would then quietly choose the default name instead of the one the list was
    // meant to give.
    if (Ref<KsError> infoError = infoDictionaryError()) return setError(error, infoError), -1;
    std::string exe = executablePath();
    if (exe.empty())
        return setError(error, KsBundleErrorNoExecutable,
                        KsFormat("The bundle \"%s\" names an executable that is not a plain file name", path_.c_str())),
               -1;
    // The bundle folder, the folder of plug-ins holding it and every folder above: nobody else may
    // replace the executable or a folder on its way.
    std::string reason;
    if (!KsFileManager::isTrustedFolder(path_, 2, &reason))
        return setError(error, KsBundleErrorUnsafePermissions, reason), -1;
    // The property list names the executable: it is held to the executable's own rule.
    const std::string info = KsString::appendingPathComponent(path_, kInfoFileName);
    if (KsFileManager::fileExists(info)) {
        const int infoFd = KsFileManager::openTrusted(info, &reason);
        if (infoFd < 0) return setError(error, KsBundleErrorUnsafePermissions, reason), -1;
        ::close(infoFd);
    }
    if (!KsFileManager::fileExists(exe))
        return setError(error, KsBundleErrorNoExecutable,
                        KsFormat("The bundle's executable \"%s\" does not exist", exe.c_str())),
               -1;
    // Opened once: the checks below and the loader see the same file.
    int fd = ::open(exe.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // errno is saved at once because the calls that build the message may change it. ELOOP is
        // what O_NOFOLLOW gives when the last component is a symbolic link.
        int err = errno;
        return setError(error, KsBundleErrorUnsafePermissions,
                        err == ELOOP ? KsFormat("Refusing \"%s\": it is a symbolic link", exe.c_str())
                                     : KsFormat("Cannot open \"%s\": %s", exe.c_str(), std::strerror(err))),
               -1;
    }
    // From here on the descriptor is open, so each failure goes through this helper, which closes
    // it before reporting.
    auto refuse = [&](int64_t code, std::string text) {
        ::close(fd);
        setError(error, code, std::move(text));
        return -1;
    };
    struct stat st {};
    std::optional<ElfIdentity> id;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) id = readElfIdentity(fd);
    if (!id)
        return refuse(KsBundleErrorNotLoadable,
                      KsFormat("The bundle's executable \"%s\" is not an ELF file", exe.c_str()));
    // Tested before the type, so a file built for another processor is reported as such even if it
    // is not a shared object either.
    if (id->elfClass != kHostClass || id->machine != kHostMachine)
        return refuse(KsBundleErrorArchitectureMismatch,
                      KsFormat("The bundle's executable \"%s\" does not contain code for the running processor "
                               "architecture (ELF class %d, machine %d; this process is class %d, machine %d)",
                               exe.c_str(), int(id->elfClass), int(id->machine), int(kHostClass), int(kHostMachine)));
    if (id->type != ET_DYN)
        return refuse(KsBundleErrorNotLoadable,
                      KsFormat("The bundle's executable \"%s\" is not a shared object", exe.c_str()));
    // `st` is filled in here, since `id` is set only after fstat succeeded. The mask is octal 022:
    // mode 0755 gives 0 and passes, 0775 gives 020 and is refused. The owner must be the process's
    // real user or root.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) || (st.st_uid != ::getuid() && st.st_uid != 0))
        return refuse(
            KsBundleErrorUnsafePermissions,
            KsFormat("Refusing \"%s\": it is writable by group or others or owned by another user", exe.c_str()));
    return fd;
}

// The outcome is not remembered, so each call examines the file again, unlike load(), which keeps
// its first failure. The property list is still the one read first.
bool KsBundle::preflight(Ref<KsError>* error) const {
    int fd = openExecutable(error);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// The bundle's lock is held throughout, including during the entry point, so other threads wait
// for the outcome. It is recursive because the functions called here take it again to read the
// property list.
bool KsBundle::load(Ref<KsError>* error) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (handle_) return true;
    // A failed load is final for this object: later calls answer the same error without looking at
    // the file again, even if it has been corrected meanwhile.
    if (loadAttempted_ && loadError_) return setError(error, loadError_);
    loadAttempted_ = true;
    int fd = openExecutable(&loadError_);
    if (fd < 0) return setError(error, loadError_);
    std::string exe = executablePath();
    // The loader opens the file that was checked, by its real path so that the executable finds
    // its own helper libraries beside it ($ORIGIN); the folders on the way are trusted, and the
    // path still names the checked file. Should it not, the descriptor's name is loaded. The
    // descriptor stays open for as long as the process runs: that name must not come back for
    // another file.
    std::string name = KsFormat("/proc/self/fd/%d", fd);
    if (std::optional<std::string> real = KsFileManager::resolvingSymlinks(exe)) {
        struct stat opened {
        }, named{};
        if (::fstat(fd, &opened) == 0 && ::stat(real->c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
            opened.st_ino == named.st_ino)
            name = *real;
    }
    // Classes the executable registers while it loads must not be defined before it is known to
    // stay: without an entry point it is unloaded again.
    std::optional<KsClassTableLock> classTable(std::in_place);
    // Remembers the newest registration before dlopen, whose static initializers may add more, so
    // that exactly those added since can be dropped if the executable is unloaded.
    KsClassRegistration* mark = KsClassRegistration::newest();
    // RTLD_NOW makes an unresolved function fail here with a message instead of at its first call.
    // RTLD_LOCAL keeps the symbols of one plug-in from resolving those of another, which matters
    // since they all export the same entry point name; dlsym on the handle finds this one's.
    void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        ::close(fd);
        const char* text = ::dlerror();
        setError(
            &loadError_, KsBundleErrorNotLoadable,
            text ? KsFormat("Cannot load \"%s\": %s", exe.c_str(), text) : KsFormat("Cannot load \"%s\"", exe.c_str()));
        return setError(error, loadError_);
    }
    executableFd_ = fd;
    auto entry = reinterpret_cast<KsBundleEntryPoint>(::dlsym(handle, KsBundleEntryPointName));
    if (!entry) {
        // Discarded while the executable is still mapped, before dlclose may take its memory away.
        KsClassRegistration::discardSince(mark);
        ::dlclose(handle);
        setError(&loadError_, KsBundleErrorNoEntryPoint,
                 KsFormat("The bundle's executable \"%s\" does not export %s", exe.c_str(), KsBundleEntryPointName));
        return setError(error, loadError_);
    }
    Dl_info info;
    // Stored before the entry point runs, so that bundleContainingAddress can already match
    // addresses in this executable from there.
    if (::dladdr(reinterpret_cast<void*>(entry), &info)) loadedBase_.store(info.dli_fbase);
    // The class table is unlocked before the entry point is called, because that call registers
    // the bundle's classes.
    classTable.reset();
    principalClass_ = entry();
    handle_ = handle;
    return true;
}

bool KsBundle::isLoaded() const {
    // Waits for a load under way on another thread, so the answer is never taken from the middle
    // of one.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return handle_ != nullptr;
}

// Also null when the bundle loaded but its entry point answered null; isLoaded() tells the two
// cases apart.
KsClass* KsBundle::principalClass() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!load()) return nullptr;
    return principalClass_;
}

KsClass* KsBundle::classNamed(const std::string& name) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!load()) return nullptr;
    // The search covers the whole process's registry, so a class of that name defined outside this
    // bundle is answered too.
    return KsClass::named(name);
}
