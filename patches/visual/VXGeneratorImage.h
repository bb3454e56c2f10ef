#pragma once
// The base of the flame and plasma images: an intensity field shown through a colour table made
// from three colours, with what both keep alike: the size of the field and its bounds, the
// "colorCorrection" state key, the texture settings read from old states, the field's memory
// from setup to cleanup, and publishing the field through the table as an ARGB8 image.
//
// It has no class record of its own: in the class tree each generator is a direct subclass of
// VXPatch, as its VX_PATCH_CLASS line says.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Ks/core/KsValue.h"
#include "runtime/VXPatch.h"

class VXColorPort;
class VXImagePort;

// The largest width or height of a field: the largest texture the renderer makes.
inline constexpr uint64_t kVXGeneratorMaxDimension = 16384;

class VXGeneratorImage : public VXPatch {
public:
    uint64_t width() const { return width_; }
    uint64_t height() const { return height_; }
    // 0 becomes 1; a size above 16384 is refused with a log line. A change restarts the patch.
    void setWidthHeight(int64_t width, int64_t height);
    bool colorCorrection() const { return colorCorrection_; }
    void setColorCorrection(bool on);
    const std::vector<uint8_t>& fieldForTesting() const { return field_; }

    // Refuses a context that is not a graphics context; the field is zeroed.
    bool setup(VXContext* context) override;
    void cleanup(VXContext* context) override;

    // The size is saved as "width" and "height"; "target" and "mipmapLevels" are read only.
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;
    std::optional<KsValue> serializedValueForStateKey(const std::string& key) const override;
    void setSerializedValueForStateKey(const std::optional<KsValue>& value, const std::string& key) override;

protected:
    // What a state without a width and a height does to the size.
    enum class SizelessState { MakesOneByOne, KeepsTheSize };
    explicit VXGeneratorImage(SizelessState sizeless) : sizeless_(sizeless) {}

    // The cells of the field at the current size.
    virtual size_t fieldSize() const = 0;
    // The size of a new patch, set without a log line or a restart.
    void setInitialSize(int64_t width, int64_t height) { resize(false, width, height); }
    // Whether setup made the field for the current size.
    bool hasField() const { return field_.size() == fieldSize(); }
    // Rebuilds the table when one of the colours changed since the last execution.
    void updateTable(const VXColorPort* start, const VXColorPort* middle, const VXColorPort* end);
    // Writes table entry field[y · rowBytes + x + columnOffset] into pixel (x, y) of a new image on
    // `output`; false (the output keeps its image) when no buffer or image can be made.
    bool publish(VXContext* context, uint64_t rowBytes, uint64_t columnOffset, VXImagePort* output) const;

    std::vector<uint8_t> field_;

private:
    // A size above the maximum is refused (logged when `log`), keeping the current one. Answers
    // whether the size changed.
    bool resize(bool log, int64_t newWidth, int64_t newHeight);

    const SizelessState sizeless_;
    uint64_t width_ = 0, height_ = 0;
    bool colorCorrection_ = false;
    uint32_t target_ = 0;
    uint64_t mipmapLevels_ = 0;
    uint32_t clut_[256] = {};
};
