#pragma once
// Keeps the encoded bytes of an image file inside the composition and outputs the decoded image,
// or every frame or page of the file as a structure of images. The output port is made by the
// patch itself and swapped when the all-images flag changes.
//
// A path restored from a composition file is only remembered, never read: the data a saved
// composition carries is what it shows, and reloading reads only a file chosen in this session
// (a composition could otherwise name any file of the user and have its bytes copied into the
// composition when it is next saved and shared).

#include <optional>
#include <string>

#include "platform/Ks/core/KsValue.h"
#include "runtime/VXPatch.h"

class VXImage;
class VXPort;

// Decorations shared by the image sources: "disableColorMatching", "textureTarget" and
// "textureLevels" (forwarded), as the flags ask.
struct VXImageSourceDecoration {
    bool colorCorrection = true;
    uint32_t textureTarget = 0;
    uint64_t mipmapLevels = 0;
    void apply(VXImage* image) const;
    // "target" ("GL_TEXTURE_2D" gives the 2-D target, any other string 0) and "mipmapLevels".
    void readState(const KsDictionary& state);
};

class VXImageLoader : public VXPatch {
    VX_PATCH_CLASS(VXImageLoader, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorClass("VXImageLoaderUI");
        c.executionMode(kVXExecutionModeProvider);
        c.safe();
        c.stateVersion(2);
        c.stateKeys({"colorCorrection", "allImages", "fillBackground"});
    }
    static void defineProperties();

    bool initWithIdentifier(const GFIdentifier& identifier) override;
    // The images of the loaders of one rendering context (a root and all it loads) may decode to
    // a third of 2 GiB together by their declared sizes (the pipeline holds each about three
    // times); a loader whose images would go beyond gives none and fails, with a log line.
    bool setup(VXContext* context) override;
    void cleanup(VXContext* context) override;
    // Another limit for the images of a context; 0 restores a third of 2 GiB.
    static void setCompositionImageBytesForTesting(uint64_t bytes);
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;

    const std::optional<KsBytes>& imageData() const { return imageData_; }
    void setImageData(const std::optional<KsBytes>& data);
    // Stored with the home folder as "~"; a path set here may be reloaded.
    void setImagePath(const std::optional<std::string>& path);
    const std::optional<std::string>& sourcePath() const { return sourcePath_; }
    // Reads the stored path again; false (and nothing read) when there is no path or the path came
    // from a composition file rather than from this session. An unreadable file empties the data.
    bool reloadDataFromPath();

    bool colorCorrection() const { return decoration_.colorCorrection; }
    void setColorCorrection(bool on);
    bool fillBackground() const { return fillBackground_; }
    void setFillBackground(bool on);
    bool allImages() const { return allImages_; }
    void setAllImages(bool on);
    uint32_t textureTarget() const { return decoration_.textureTarget; }
    uint64_t mipmapLevels() const { return decoration_.mipmapLevels; }

    // The output port of the current flag ("outputImage" or "outputImages").
    VXPort* outputPort() const;

    static bool canInstantiateWithFile(const std::string& path);
    // A loader holding the file's bytes and path, named after the file; null for an unsupported,
    // unreadable or empty file.
    static Ref<VXImageLoader> instantiateWithFile(const std::string& path);

private:
    void createOutputPort();
    bool updateOutput(VXContext* context);

    std::optional<KsBytes> imageData_;
    std::optional<std::string> sourcePath_;
    bool pathChosen_ = false;
    bool allImages_ = false;
    bool fillBackground_ = false;
    VXImageSourceDecoration decoration_;
};
