#pragma once
// Toolkit images: a size in points and an ordered list of representations of it (bitmaps of one
// or more resolutions). Images are made empty of a size, from image-file data or a file, and
// drawn into between lockFocus and unlockFocus, which leaves the drawing as the one bitmap.

#include <string>
#include <vector>

#include "platform/Dy/DyContext.h"
#include "platform/Dy/DyImage.h"
#include "platform/Ks/core/KsGeometry.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/KsApp/KsBitmapImageRep.h"

class KsBundle;

class KsImage : public KsObject {
    KS_DECLARE_CLASS(KsImage)
public:
    // An image of `size` without representations.
    static Ref<KsImage> makeWithSize(DySize size);
    // Every image of the file's data as a bitmap, in file order; the size is the first one's. Null
    // when the data is no readable image file.
    static Ref<KsImage> makeWithData(const KsBytes& data);
    static Ref<KsImage> makeWithContentsOfFile(const std::string& path);
    // The image file of a bundle's resources named `name`: with its extension as given, else the
    // first of "png", "tiff", "tif", "jpg", "jpeg", "gif" and "bmp" the resources hold. Null when
    // there is none or it is no readable image file.
    static Ref<KsImage> makeWithResource(const KsBundle* bundle, const std::string& name);

    std::string description() const override;

    DySize size() const { return size_; }
    void setSize(DySize size) { size_ = size; }
    // Whether the image has something to draw: a representation, and a size that is not empty.
    bool isValid() const;
    bool scalesWhenResized() const { return scalesWhenResized_; }
    void setScalesWhenResized(bool s) { scalesWhenResized_ = s; }

    const std::vector<Ref<KsImageRep>>& representations() const { return reps_; }
    // Appended; null and a representation already held are ignored. An image without size takes
    // that of its first representation.
    void addRepresentation(KsImageRep* rep);
    void removeRepresentation(KsImageRep* rep);
    // The representation with the fewest pixels that still covers `pixels`, else the largest one;
    // null without representations.
    KsImageRep* bestRepresentationForPixelSize(DySize pixels) const;

    // A context for drawing into the image until unlockFocus: a bitmap of the size (rounded up),
    // holding the current best representation; user space is the image's size. Null for an empty
    // size or while focus is already locked.
    DyContext* lockFocus();
    // The drawing replaces the representations.
    void unlockFocus();

    // The representation that best fits `*proposedRect` (in pixels; null or an empty rectangle
    // mean the image's size, which is then written back), as a 2-D image.
    Ref<DyImage> createDyImageForProposedRect(DyRect* proposedRect) const;
    // Every bitmap representation as a page of a TIFF file; empty when there is none to write.
    KsBytes TIFFRepresentation() const;

protected:
    KsImage() = default;
    ~KsImage() override;

private:
    DySize size_{};
    bool scalesWhenResized_ = false;
    std::vector<Ref<KsImageRep>> reps_;
    Ref<DyContext> focus_;
    Ref<KsBitmapImageRep> focusRep_;
};
