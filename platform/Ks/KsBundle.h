#pragma once
// Bundles: the host's (main) bundle, the library's own (framework) bundle, whose resources are
// compiled in, and plug-in bundle folders:
//
//   <Name>.plugin/Bundle.plist   information property list
//   <Name>.plugin/<Name>.so      the executable (or the name under "KsExecutable")
//   <Name>.plugin/Resources/     resources
//
// A bundle's executable exports the C function named by KsBundleEntryPointName: loading the
// bundle calls it once; it registers the bundle's classes (KsClass::define) and answers the
// principal class. Bundles are never unloaded.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Ks/KsObject.h"
#include "platform/Ks/KsValue.h"

#define KsBundleEntryPointName "VexiloBundleRegisterClasses"
extern "C" {
typedef KsClass* (*KsBundleEntryPoint)(void);
}

VX_EXPORT extern const char* const KsFrameworkBundleIdentifier;  // "org.vexilo.framework"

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

    Kind kind() const { return kind_; }
    std::optional<std::string> bundleIdentifier() const;
    const std::string& bundlePath() const { return path_; }
    // The folder of the bundle's resources. For the framework bundle, the caches folder into
    // which resources are written when a caller needs them as files.
    std::string resourcePath() const;
    // The executable's path (folder bundles only; empty otherwise).
    std::string executablePath() const;

    // A resource's path: "<subfolder>/<name>.<type>" below the resources (type may be empty).
    // Names holding "/" and subfolders with "." or ".." components name nothing.
    std::optional<std::string> pathForResource(const std::string& name, const std::string& type,
                                               const std::string& subfolder = "") const;
    std::optional<KsBytes> dataForResource(const std::string& name, const std::string& type,
                                           const std::string& subfolder = "") const;

    // ELF machine numbers (e_machine) the executable holds code for; empty when it is no ELF file.
    std::vector<uint16_t> executableArchitectures() const;
    // Checks the executable without loading it: an ELF shared object of this process's class and
    // machine, and neither it nor the bundle folder writable by group or others or owned by
    // anyone but the user or root. Answers false with the reason.
    bool preflight(std::string* error = nullptr) const;
    // Preflights, loads the executable (RTLD_NOW | RTLD_LOCAL) and calls its entry point once.
    // Answers false with the reason (the loader's own message when dlopen fails).
    bool load(std::string* error = nullptr);
    bool isLoaded() const;
    // The class the entry point answered (loading the bundle first); null when loading failed.
    KsClass* principalClass();
    // A class by name once the bundle is loaded (the bundle's classes join the process's one
    // class registry), or null when loading failed.
    KsClass* classNamed(const std::string& name);

private:
    KsBundle(Kind kind, std::string path);
    bool materialize(const std::string& relative, std::string& outPath) const;

    Kind kind_;
    std::string path_;
    mutable std::recursive_mutex lock_;
    void* handle_ = nullptr;
    bool loadAttempted_ = false;
    std::string loadError_;
    KsClass* principalClass_ = nullptr;
};
