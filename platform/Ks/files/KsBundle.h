#pragma once
// Bundles: the host's (main) bundle, the library's own (framework) bundle, whose resources are
// compiled in, and plug-in bundle folders:
//
//   <Name>.plugin/Bundle.plist   information property list ("KsBundleIdentifier",
//                                "KsExecutable", "KsBundleVersion", and the keys of its users)
//   <Name>.plugin/<Name>.so      the executable (or the name under "KsExecutable")
//   <Name>.plugin/Resources/     resources; string tables are "<Table>.strings" property-list
//                                dictionaries
//
// A bundle's executable exports the C function named by KsBundleEntryPointName: loading the
// bundle calls it once; it registers the bundle's classes (KsClass::define) and answers the
// principal class. Bundles are never unloaded.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Ks/core/KsError.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"

#define KsBundleEntryPointName "VexiloBundleRegisterClasses"
extern "C" {
typedef KsClass* (*KsBundleEntryPoint)(void);
}

VX_EXPORT extern const char* const KsFrameworkBundleIdentifier;  // "org.vexilo.framework"

// Keys of information property lists.
VX_EXPORT extern const char* const KsBundleIdentifierKey;  // "KsBundleIdentifier"
VX_EXPORT extern const char* const KsBundleExecutableKey;  // "KsExecutable"
VX_EXPORT extern const char* const KsBundleVersionKey;     // "KsBundleVersion"

// Why a bundle could not be checked or loaded.
VX_EXPORT extern const char* const KsBundleErrorDomain;  // "KsBundleErrorDomain"
enum KsBundleErrorCode : int64_t {
    KsBundleErrorNoExecutable = 1,  // no such file, or a bundle kind without one
    KsBundleErrorNotLoadable = 2,   // not an ELF shared object, or the loader refused it
    KsBundleErrorArchitectureMismatch = 3,
    KsBundleErrorUnsafePermissions = 4,  // writable by group or others, or another user's
    KsBundleErrorNoEntryPoint = 5,
    KsBundleErrorInvalidInfo = 6,  // the information property list cannot be read
};

class VX_EXPORT KsBundle : public KsObject {
    KS_DECLARE_CLASS(KsBundle)
public:
    enum class Kind : uint8_t { Main, Framework, Folder };

    // The host's bundle: the folder of the running executable; its identifier is the one set by
    // the host, else $VEXILO_HOST_BUNDLE_ID, else none.
    static KsBundle* mainBundle();
    // An empty identifier goes back to the environment's.
    static void setMainBundleIdentifier(const std::string& identifier);
    // The library's own bundle, with the compiled-in resources.
    static KsBundle* frameworkBundle();
    // The bundle of an existing folder (one object per folder), or null.
    static Ref<KsBundle> bundleWithPath(const std::string& path);
    // The framework, main or an opened bundle with that identifier, or null.
    static KsBundle* bundleWithIdentifier(const std::string& identifier);

    // The bundle whose code holds `address`: a loaded folder bundle, the framework bundle for the
    // library's own code, the main bundle for the host's; null otherwise.
    static KsBundle* bundleContainingAddress(const void* address);

    Kind kind() const { return kind_; }
    // The main bundle's as above; the framework's "org.vexilo.framework"; a folder bundle's from
    // its information property list.
    std::optional<std::string> bundleIdentifier() const;
    // The information property list, read once: "Bundle.plist" of a folder bundle or of the
    // compiled-in resources. Empty when there is none or it cannot be read (see
    // infoDictionaryError); the main bundle has none.
    const KsDictionary& infoDictionary() const;
    std::optional<KsValue> objectForInfoDictionaryKey(const std::string& key) const;
    // Why the information property list could not be read; null when it was read or is absent.
    Ref<KsError> infoDictionaryError() const;
    const std::string& bundlePath() const { return path_; }
    // The folder of the bundle's resources. For the framework bundle, the caches folder into
    // which resources are written when a caller needs them as files.
    std::string resourcePath() const;
    // The executable's path (folder bundles only): "KsExecutable", else "<Name>.so". Empty for
    // other bundles and for an "KsExecutable" that is not a plain file name.
    std::string executablePath() const;

    // A resource's path: "<subfolder>/<name>.<type>" below the resources (type may be empty).
    // Names holding "/" and subfolders with "." or ".." components name nothing.
    std::optional<std::string> pathForResource(const std::string& name, const std::string& type,
                                               const std::string& subfolder = "") const;
    std::optional<KsBytes> dataForResource(const std::string& name, const std::string& type,
                                           const std::string& subfolder = "") const;
    // The text for `key` in the string table "<table>.strings" ("Localizable" when `table` is
    // empty); when the table lacks it, `value`, or the key itself when `value` is empty.
    std::string localizedStringForKey(const std::string& key, const std::string& value,
                                      const std::string& table = "") const;

    // ELF machine numbers (e_machine) the executable holds code for; empty when it is no ELF file.
    std::vector<uint16_t> executableArchitectures() const;
    // Checks the executable without loading it: an ELF shared object of this process's class and
    // machine, not a link, and neither it nor the bundle folder nor the folder holding the bundle
    // writable by group or others or owned by anyone but the user or root; the folders further up
    // as KsFileManager::isTrustedFolder says. Answers false with the reason.
    bool preflight(Ref<KsError>* error = nullptr) const;
    // Preflights, loads the executable (RTLD_NOW | RTLD_LOCAL) through the descriptor the checks
    // ran on and calls its entry point once.
    // Answers false with the reason (the loader's own message when dlopen fails).
    bool load(Ref<KsError>* error = nullptr);
    bool isLoaded() const;
    // The class the entry point answered (loading the bundle first); null when loading failed.
    KsClass* principalClass();
    // A class by name once the bundle is loaded (the bundle's classes join the process's one
    // class registry), or null when loading failed.
    KsClass* classNamed(const std::string& name);

private:
    KsBundle(Kind kind, std::string path);
    bool materialize(const std::string& relative, std::string& outPath) const;
    void readInfoDictionary() const;
    // The executable opened and checked as preflight says; -1 with the reason.
    int openExecutable(Ref<KsError>* error) const;

    Kind kind_;
    std::string path_;
    mutable std::recursive_mutex lock_;
    void* handle_ = nullptr;
    bool loadAttempted_ = false;
    Ref<KsError> loadError_;
    KsClass* principalClass_ = nullptr;
    int executableFd_ = -1;                         // the loaded executable, open for good
    std::atomic<const void*> loadedBase_{nullptr};  // where the loader mapped it
    mutable bool infoRead_ = false;
    mutable KsDictionary info_;
    mutable Ref<KsError> infoError_;
    mutable std::map<std::string, KsDictionary> stringTables_;
};
