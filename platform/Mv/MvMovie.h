#pragma once
// Movies made of frames drawn on demand and written with FFmpeg: in-memory data references, the
// importers that turn such data into a movie by the extension of its file name, and the writer.
// The container follows the path's extension (".mp4", else the MOV container); the video is H.264 when
// the system's libavcodec has libx264, else MPEG-4 part 2.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/Ks/core/KsError.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"

VX_EXPORT extern const char* const MvErrorDomain;
// A write attribute: a self-contained file with its index first.
VX_EXPORT extern const char* const MvMovieFlattenAttribute;  // "MvMovieFlatten"

struct MvDataReference {
    KsBytes data;
    std::string fileName;
    std::optional<std::string> mimeType;
};

class VX_EXPORT MvMovie : public KsObject {
    KS_DECLARE_CLASS(MvMovie)
public:
    static constexpr double kFramesPerSecond = 30.0;
    // Draws frame `index` (at `time` seconds) into `rgba`: height rows of width RGBA pixels,
    // `bytesPerRow` apart, top row first. Answers false to stop the movie with an error.
    using FrameFunction = std::function<bool(uint64_t index, double time, uint8_t* rgba, size_t bytesPerRow)>;
    // A frame's pixels handed over as they are: height rows of width BGRA pixels (the fourth byte
    // unused), `bytesPerRow` apart, top row first, read until `owner` is released, which happens on
    // the calling thread once the frame is encoded.
    struct FramePixels {
        const uint8_t* bgra = nullptr;
        size_t bytesPerRow = 0;
        Ref<KsObject> owner;
    };
    // Draws frame `index` (at `time` seconds) and hands its pixels over without a copy. Answers
    // false to stop the movie with an error.
    using FrameSource = std::function<bool(uint64_t index, double time, FramePixels* pixels)>;

    MvMovie(int width, int height, double duration, FrameFunction frames);
    MvMovie(int width, int height, double duration, FrameSource frames);
    // The movie the importer for the reference's file extension makes of its data, or null
    // with the error.
    static Ref<MvMovie> createWithDataReference(const MvDataReference& reference, Ref<KsError>* error);

    int width() const { return width_; }
    int height() const { return height_; }
    double duration() const { return duration_; }
    // The duration at 30 frames a second, rounded up.
    uint64_t frameCount() const;

    // Encodes every frame into the file at `path` ("-": a fragmented MP4 on standard output, which
    // needs no seeking); false with the error when it could not.
    bool writeToFile(const std::string& path, const KsDictionary& attributes, Ref<KsError>* error) const;
    // Asked before each frame while writing: when it answers true, the frames drawn so far are
    // finished into a complete, playable file (at least one frame) and writeToFile answers true.
    void setStopRequest(std::function<bool()> stopRequested) { stopRequested_ = std::move(stopRequested); }

protected:
    ~MvMovie() override;

private:
    int width_;
    int height_;
    double duration_;
    FrameFunction frames_;
    FrameSource source_;
    std::function<bool()> stopRequested_;
};

// Importers by file-name extension (lower case, without the dot).
class MvImporterRegistry {
public:
    using Importer = std::function<Ref<MvMovie>(const MvDataReference& reference, Ref<KsError>* error)>;
    static void registerImporter(const std::string& extension, Importer importer);
    static void unregisterImporter(const std::string& extension);
    static std::optional<Importer> importerForExtension(const std::string& extension);
};
