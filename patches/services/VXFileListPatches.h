#pragma once
// Two background patches that list files as structures: a folder scanner (the image, movie or
// composition files of a folder, optionally with its subfolders) and a desktop search over file
// names (the image files whose names match a text). The scan or search runs on the patch's
// worker; its list arrives at a later execution together with a one-frame signal.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/VXObjectPorts.h"
#include "runtime/VXScalarPorts.h"
#include "runtime/VXStructure.h"
#include "runtime/VXThreadPatch.h"

// A file entry: "name", "path" (only when `keyless` is false) and "url".
Ref<VXStructure> VXFileEntryForPath(const std::string& path, bool keyless);
// The list of entries: without keys, or keyed "file_1", "file_2", ...
Ref<VXStructure> VXFileListForPaths(const std::vector<std::string>& paths, bool keyless);

class VXDirectoryScanner : public VXThreadPatch {
    VX_PATCH_CLASS(VXDirectoryScanner, VXThreadPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorClass("VXDirectoryScannerUI");
        c.executionMode(kVXExecutionModeProvider);
        c.stateKeys({"keylessStructures"});
        c.stateVersion(1);
        c.port("inputPath", &VXDirectoryScanner::inputPath);
        c.port("inputSignal", &VXDirectoryScanner::inputSignal);
        c.port("outputFiles", &VXDirectoryScanner::outputFiles);
        c.port("outputSignal", &VXDirectoryScanner::outputSignal);
    }
    static void defineProperties();
    static constexpr const char* kDefaultPath = "/usr/share/backgrounds";
    // The type identifiers saved as "fileType" for the modes 0, 1 and 2.
    static const char* fileTypeForMode(int32_t mode);
    // Whether a file of `extension` (any case) is listed in `mode`.
    static bool acceptsExtension(int32_t mode, const std::string& extension);
    // The worker's listing: the accepted files of `folder` sorted by name, descending into
    // subfolders (never through links to folders) when `recursive`; false when the folder cannot
    // be read.
    static bool listFolder(const std::string& folder, int32_t mode, bool recursive, std::vector<std::string>& paths);
    // A folder dropped on the editor: whether the path, with "~" expanded, names an existing folder.
    static bool canInstantiateWithFile(const std::string& path);
    // A scanner of that folder, named after its last component without extension; null for any
    // other path.
    static Ref<VXDirectoryScanner> instantiateWithFile(const std::string& path);

    bool initWithIdentifier(const GFIdentifier& identifier) override;
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;
    bool setup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    double nextExecutionTime(VXContext* context, double time, const KsDictionary& arguments) override;
    void cleanup(VXContext* context) override;

    int32_t fileMode() const { return fileMode_.load(); }
    void setFileMode(int32_t mode);
    bool recursive() const { return recursive_.load(); }
    void setRecursive(bool recursive);
    bool keylessStructures() const { return keylessStructures_.load(); }
    void setKeylessStructures(bool keyless) { keylessStructures_ = keyless; }

    VXStringPort* inputPath = nullptr;
    VXBooleanPort* inputSignal = nullptr;
    VXStructurePort* outputFiles = nullptr;
    VXBooleanPort* outputSignal = nullptr;

private:
    void _folderThread(const KsValue& argument);

    std::atomic<int32_t> fileMode_{0};
    std::atomic<bool> recursive_{false};
    std::atomic<bool> keylessStructures_{true};
    bool lastSignal_ = false;
    bool rerun_ = false;
};

class VXFindola : public VXThreadPatch {
    VX_PATCH_CLASS(VXFindola, VXThreadPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeProvider);
        c.stateKeys({"keylessStructures"});
        c.port("inputQuery", &VXFindola::inputQuery);
        c.port("inputSignal", &VXFindola::inputSignal);
        c.port("outputFiles", &VXFindola::outputFiles);
        c.port("outputSignal", &VXFindola::outputSignal);
    }
    static void defineProperties();
    static constexpr const char* kDefaultQuery = "vexilo";

    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    void cleanup(VXContext* context) override;

    bool keylessStructures() const { return keylessStructures_.load(); }
    void setKeylessStructures(bool keyless) { keylessStructures_ = keyless; }

    VXStringPort* inputQuery = nullptr;
    VXBooleanPort* inputSignal = nullptr;
    VXStructurePort* outputFiles = nullptr;
    VXBooleanPort* outputSignal = nullptr;

private:
    void _roredevThread(const KsValue& argument);

    std::atomic<bool> keylessStructures_{true};
    bool lastSignal_ = false;
    bool rerun_ = false;
    bool gathering_ = false;
};
