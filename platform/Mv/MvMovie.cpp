#include "platform/Mv/MvMovie.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/core/KsString.h"
#include "platform/Ks/files/KsStaleTemporaries.h"

const char* const MvErrorDomain = "MvErrorDomain";
const char* const MvMovieFlattenAttribute = "MvMovieFlatten";

KS_DEFINE_CLASS(MvMovie, KsObject, nullptr)

namespace {

std::mutex& registryLock() {
    static std::mutex lock;
    return lock;
}
std::map<std::string, MvImporterRegistry::Importer>& importers() {
    static auto* map = new std::map<std::string, MvImporterRegistry::Importer>();
    return *map;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

bool fail(Ref<KsError>* error, const std::string& what) {
    ksSetError(error, MvErrorDomain, -1, what);
    return false;
}

// Everything one write holds, released in any case. The movie is written to a temporary file
// beside the destination, which is removed unless the write finished and was renamed into place.
struct Encoder {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scale = nullptr;
    bool opened = false;
    std::string temporary;
    std::thread closing;
    ~Encoder() {
        if (closing.joinable()) closing.join();
        sws_freeContext(scale);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        if (format) {
            if (opened) avio_closep(&format->pb);
            avformat_free_context(format);
        }
        if (!temporary.empty()) ::unlink(temporary.c_str());
    }
    // Closes the output, answering whether its last bytes reached the file.
    int close() {
        opened = false;
        return avio_closep(&format->pb);
    }
    // Once drained, the encoder (whose threads take a few milliseconds to end) is closed on a thread
    // of its own while the file is finished.
    void closeCodecAside() {
        try {
            closing = std::thread([this] { avcodec_free_context(&codec); });
        } catch (const std::system_error&) {
            avcodec_free_context(&codec);
        }
    }
    // Sends `f` (null to drain) and writes every packet that comes out.
    int send(AVStream* stream, AVFrame* f) {
        int r = avcodec_send_frame(codec, f);
        if (r < 0) return r;
        while ((r = avcodec_receive_packet(codec, packet)) >= 0) {
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            r = av_interleaved_write_frame(format, packet);
            if (r < 0) return r;
        }
        return (r == AVERROR(EAGAIN) || r == AVERROR_EOF) ? 0 : r;
    }
};

// One frame on its way to the encoder: where its pixels are and what keeps them readable (for
// frames drawn into the pipeline, its own buffer).
struct PipelineFrame {
    std::vector<uint8_t> buffer;
    const uint8_t* pixels = nullptr;
    size_t bytesPerRow = 0;
    Ref<KsObject> owner;
};

// Frames handed from the drawing thread to the encoding thread in order through a few slots:
// frame k goes to slot k % kSlots once the encoder has finished with frame k - kSlots, so that a
// slow frame on either side is absorbed by the other.
class FramePipeline {
public:
    // `bytes`: the size of each slot's own buffer (none for frames handed over).
    explicit FramePipeline(size_t bytes) {
        for (PipelineFrame& f : frames_) f.buffer.resize(bytes);
    }
    // The slot the next frame goes to, or null once encoding failed. What held the slot's last
    // frame is released here, on the drawing thread.
    PipelineFrame* frameToDraw() {
        PipelineFrame* frame = nullptr;
        {
            std::unique_lock<std::mutex> lock(lock_);
            changed_.wait(lock, [&] { return status_ < 0 || drawn_ - encoded_ < kSlots; });
            if (status_ < 0) return nullptr;
            frame = &frames_[drawn_ % kSlots];
        }
        frame->owner = nullptr;
        frame->pixels = frame->buffer.data();
        return frame;
    }
    void submitDrawn() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            ++drawn_;
        }
        changed_.notify_all();
    }
    // No more frames: the encoder finishes those submitted.
    void close() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            closed_ = true;
        }
        changed_.notify_all();
    }
    // The encoder's next frame and its index, or null when closed with every frame done.
    const PipelineFrame* take(uint64_t* index) {
        std::unique_lock<std::mutex> lock(lock_);
        changed_.wait(lock, [&] { return drawn_ > encoded_ || closed_; });
        if (drawn_ == encoded_) return nullptr;
        *index = encoded_;
        return &frames_[encoded_ % kSlots];
    }
    // The encoder is done with the frame it took; a negative status stops the pipeline.
    void finished(int status) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (status < 0)
                status_ = status;
            else
                ++encoded_;
        }
        changed_.notify_all();
    }
    int status() {
        std::lock_guard<std::mutex> guard(lock_);
        return status_;
    }

private:
    static constexpr uint64_t kSlots = 3;
    PipelineFrame frames_[kSlots];
    std::mutex lock_;
    std::condition_variable changed_;
    uint64_t drawn_ = 0, encoded_ = 0;
    bool closed_ = false;
    int status_ = 0;
};

// Joins the encoding thread on every way out, before the encoder it uses goes.
struct EncodingThread {
    FramePipeline& pipeline;
    std::thread thread;
    ~EncodingThread() { join(); }
    void join() {
        if (!thread.joinable()) return;
        pipeline.close();
        thread.join();
    }
};

}  // namespace

MvMovie::MvMovie(int width, int height, double duration, FrameFunction frames)
    : width_(width), height_(height), duration_(duration), frames_(std::move(frames)) {}

MvMovie::MvMovie(int width, int height, double duration, FrameSource frames)
    : width_(width), height_(height), duration_(duration), source_(std::move(frames)) {}

MvMovie::~MvMovie() = default;

uint64_t MvMovie::frameCount() const {
    if (!(duration_ > 0)) return 0;
    return static_cast<uint64_t>(std::ceil(duration_ * kFramesPerSecond - 1e-9));
}

Ref<MvMovie> MvMovie::createWithDataReference(const MvDataReference& reference, Ref<KsError>* error) {
    const std::string extension = lower(KsString::pathExtension(reference.fileName));
    std::optional<MvImporterRegistry::Importer> importer = MvImporterRegistry::importerForExtension(extension);
    if (!importer) {
        fail(error, KsFormat("No movie importer for files of type \"%s\"", extension.c_str()));
        return nullptr;
    }
    return (*importer)(reference, error);
}

bool MvMovie::writeToFile(const std::string& path, const KsDictionary& attributes, Ref<KsError>* error) const {
    if (path.empty()) return fail(error, "No file path");
    if (width_ <= 0 || height_ <= 0 || width_ % 2 || height_ % 2 || width_ > 16384 || height_ > 16384)
        return fail(error, KsFormat("Unsupported movie size %dx%d (even sizes up to 16384)", width_, height_));
    const uint64_t frames = frameCount();
    if (frames == 0 || (!frames_ && !source_)) return fail(error, "The movie has no frames");
    // Standard output cannot seek back to write the index: a fragmented MP4 streams.
    const bool toStandardOutput = path == "-";
    const bool mp4 = toStandardOutput || lower(KsString::pathExtension(path)) == "mp4";
    // Failures come back as errors; FFmpeg's own chatter stays out of the host's output.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });

    Encoder e;
    int r = avformat_alloc_output_context2(&e.format, nullptr, mp4 ? "mp4" : "mov",
                                           toStandardOutput ? nullptr : path.c_str());
    if (r < 0 || !e.format) return fail(error, "Could not make the container: " + avError(r));
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!codec) return fail(error, "No video encoder");
    AVStream* stream = avformat_new_stream(e.format, nullptr);
    e.codec = avcodec_alloc_context3(codec);
    if (!stream || !e.codec) return fail(error, "Out of memory");
    e.codec->width = width_;
    e.codec->height = height_;
    e.codec->pix_fmt = AV_PIX_FMT_YUV420P;
    e.codec->time_base = AVRational{1, static_cast<int>(kFramesPerSecond)};
    e.codec->framerate = AVRational{static_cast<int>(kFramesPerSecond), 1};
    e.codec->gop_size = static_cast<int>(kFramesPerSecond);
    e.codec->thread_count = 2;
    if (codec->id == AV_CODEC_ID_H264) {
        av_opt_set(e.codec->priv_data, "preset", "veryfast", 0);
        av_opt_set(e.codec->priv_data, "crf", "20", 0);
    } else {
        e.codec->bit_rate = 8000000;
    }
    if (e.format->oformat->flags & AVFMT_GLOBALHEADER) e.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((r = avcodec_open2(e.codec, codec, nullptr)) < 0)
        return fail(error, "Could not open the encoder: " + avError(r));
    if ((r = avcodec_parameters_from_context(stream->codecpar, e.codec)) < 0) return fail(error, avError(r));
    stream->time_base = e.codec->time_base;
    stream->avg_frame_rate = e.codec->framerate;

    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    if (toStandardOutput) {
        if ((r = avio_open(&e.format->pb, "pipe:1", AVIO_FLAG_WRITE)) < 0)
            return fail(error, "Could not open standard output: " + avError(r));
    } else {
        // Created exclusively, so that no existing file (or a link planted there) is written through;
        // what earlier writes of the path left when they were killed goes first.
        KsRemoveStaleTemporariesOf(path);
        std::string temporary = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "." +
                                path.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
        const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
        if (fd < 0) return fail(error, "Could not open \"" + path + "\": " + std::strerror(errno));
        e.temporary = temporary;
        const bool chmodded = ::fchmod(fd, 0644) == 0;
        ::close(fd);
        if (!chmodded) return fail(error, "Could not open \"" + path + "\": " + std::strerror(errno));
        // The muxer reopens its own name to move the index to the front.
        av_free(e.format->url);
        e.format->url = av_strdup(temporary.c_str());
        if (!e.format->url) return fail(error, "Could not open \"" + path + "\": out of memory");
        if ((r = avio_open(&e.format->pb, temporary.c_str(), AVIO_FLAG_WRITE)) < 0)
            return fail(error, "Could not open \"" + path + "\": " + avError(r));
    }
    e.opened = true;
    AVDictionary* options = nullptr;
    if (toStandardOutput)
        av_dict_set(&options, "movflags", "+frag_keyframe+empty_moov+default_base_moof", 0);
    else if (attributes.findBool(MvMovieFlattenAttribute).value_or(false))
        av_dict_set(&options, "movflags", "+faststart", 0);
    r = avformat_write_header(e.format, &options);
    av_dict_free(&options);
    if (r < 0) return fail(error, "Could not write the movie header: " + avError(r));

    e.frame = av_frame_alloc();
    e.packet = av_packet_alloc();
    if (!e.frame || !e.packet) return fail(error, "Out of memory");
    e.frame->format = e.codec->pix_fmt;
    e.frame->width = width_;
    e.frame->height = height_;
    if ((r = av_frame_get_buffer(e.frame, 0)) < 0) return fail(error, avError(r));
    // Handed-over frames are read as BGRA; those drawn here are RGBA. Both convert to the same YUV.
    e.scale = sws_getContext(width_, height_, frames_ ? AV_PIX_FMT_RGBA : AV_PIX_FMT_BGRA, width_, height_,
                             AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!e.scale) return fail(error, "Could not convert the pixels");

    // The next frames are drawn, on the calling thread (whose GL context the drawing may use), while
    // the earlier ones are converted and encoded on a second thread.
    const size_t rowBytes = static_cast<size_t>(width_) * 4;
    FramePipeline pipeline(frames_ ? rowBytes * static_cast<size_t>(height_) : 0);
    EncodingThread encoding{pipeline, std::thread([&] {
                                uint64_t index = 0;
                                while (const PipelineFrame* drawn = pipeline.take(&index)) {
                                    int status = av_frame_make_writable(e.frame);
                                    if (status >= 0) {
                                        const uint8_t* source[1] = {drawn->pixels};
                                        const int sourceStride[1] = {static_cast<int>(drawn->bytesPerRow)};
                                        sws_scale(e.scale, source, sourceStride, 0, height_, e.frame->data,
                                                  e.frame->linesize);
                                        e.frame->pts = static_cast<int64_t>(index);
                                        status = e.send(stream, e.frame);
                                    }
                                    pipeline.finished(status);
                                    if (status < 0) return;
                                }
                            })};
    for (uint64_t i = 0; i < frames; ++i) {
        if (i > 0 && stopRequested_ && stopRequested_()) break;
        PipelineFrame* frame = pipeline.frameToDraw();
        if (!frame) break;
        const double time = static_cast<double>(i) / kFramesPerSecond;
        const auto index = static_cast<unsigned long long>(i);
        if (frames_) {
            if (!frames_(i, time, frame->buffer.data(), rowBytes))
                return fail(error, KsFormat("Frame %llu could not be drawn", index));
            frame->bytesPerRow = rowBytes;
        } else {
            FramePixels pixels;
            if (!source_(i, time, &pixels)) return fail(error, KsFormat("Frame %llu could not be drawn", index));
            if (!pixels.bgra || pixels.bytesPerRow < rowBytes ||
                pixels.bytesPerRow > static_cast<size_t>(std::numeric_limits<int>::max()))
                return fail(error, KsFormat("Frame %llu has no pixels of %dx%d", index, width_, height_));
            frame->pixels = pixels.bgra;
            frame->bytesPerRow = pixels.bytesPerRow;
            frame->owner = std::move(pixels.owner);
        }
        pipeline.submitDrawn();
    }
    encoding.join();
    if ((r = pipeline.status()) < 0) return fail(error, "Encoding failed: " + avError(r));
    if ((r = e.send(stream, nullptr)) < 0) return fail(error, "Encoding failed: " + avError(r));
    e.closeCodecAside();
    if ((r = av_write_trailer(e.format)) < 0) return fail(error, "Could not finish the movie: " + avError(r));
    // The last buffered bytes are written by the close: a full disk shows there.
    if ((r = e.close()) < 0) return fail(error, "Could not finish the movie: " + avError(r));
    if (toStandardOutput) return true;
    const int written = ::open(e.temporary.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = written >= 0 && ::fsync(written) == 0;
    const int syncError = errno;
    if (written >= 0) ::close(written);
    if (!synced) return fail(error, std::string("Could not finish the movie: ") + std::strerror(syncError));
    if (::rename(e.temporary.c_str(), path.c_str()) != 0)
        return fail(error, "Could not put the movie at \"" + path + "\": " + std::strerror(errno));
    e.temporary.clear();
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

void MvImporterRegistry::registerImporter(const std::string& extension, Importer importer) {
    std::lock_guard<std::mutex> guard(registryLock());
    importers()[lower(extension)] = std::move(importer);
}

void MvImporterRegistry::unregisterImporter(const std::string& extension) {
    std::lock_guard<std::mutex> guard(registryLock());
    importers().erase(lower(extension));
}

std::optional<MvImporterRegistry::Importer> MvImporterRegistry::importerForExtension(const std::string& extension) {
    std::lock_guard<std::mutex> guard(registryLock());
    auto it = importers().find(lower(extension));
    if (it == importers().end()) return std::nullopt;
    return it->second;
}
