#include "video_recorder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "capture.h"
#include "machine.h"
#include "report.h"

#ifdef ZARNIK_HAVE_FFMPEG
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}
#endif

namespace host {

#ifndef ZARNIK_HAVE_FFMPEG

bool VideoRecordingBuilt(std::string& why) {
    why = std::string("this build has no video recording: FFmpeg's ") + ZARNIK_FFMPEG_MISSING +
          " (Debian's -dev packages) were not found when it was built";
    return false;
}

std::unique_ptr<pc::FrontEnd> OpenVideoRecorder(pc::Machine&, const Recording& recording, int, std::string& error,
                                                bool& fileFailed, uint64_t) {
    fileFailed = false;
    std::string why;
    VideoRecordingBuilt(why);
    error = "ZARNIK_RECORD: " + recording.file.string() + ": " + why;
    return nullptr;
}

#else

bool VideoRecordingBuilt(std::string& why) {
    why.clear();
    return true;
}

namespace {

constexpr int kWidth = 320, kHeight = 200;
constexpr int kRetracesPerSecond = 70;

// How each kind is written: the container, the encoder, its pixels, and
// whether it must give the same bytes for the same run (single-threaded,
// bit-exact, no dates).
struct Kind {
    RecordKind kind;
    const char* muxer;
    const char* encoder;
    AVPixelFormat pixels;
    bool lossless;
};
constexpr Kind kKinds[] = {
    {RecordKind::Mkv, "matroska", "ffv1", AV_PIX_FMT_BGR0, true},
    {RecordKind::Mp4, "mp4", "libx264", AV_PIX_FMT_YUV444P, false},
    {RecordKind::Webm, "webm", "libvpx-vp9", AV_PIX_FMT_YUV444P, false},
    {RecordKind::Gif, "gif", "gif", AV_PIX_FMT_PAL8, true},
    {RecordKind::Apng, "apng", "apng", AV_PIX_FMT_RGB24, true},
};

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

class VideoRecorder : public pc::FrontEnd {
public:
    VideoRecorder(pc::Machine& machine, const Recording& recording, int scale, uint64_t origin)
        : machine_(machine), file_(recording.file), scale_(scale), origin_(origin) {
        for (const Kind& kind : kKinds) {
            if (kind.kind == recording.kind) kind_ = &kind;
        }
        width_ = scale ? kWidth * scale : kWidth;
        height_ = scale ? kHeight * 6 / 5 * scale : kHeight;
        temporary_ = file_;
        temporary_ += ".part-" + std::to_string(::getpid());
        last_ = origin;
        for (int x = 0; x < width_; x++) columns_.push_back(x * kWidth / width_);
    }
    ~VideoRecorder() override { release(); }

    // False with `error` set; `fileFailed` when it is the file that cannot be made.
    bool open(std::string& error, bool& fileFailed);

    // At retrace n the frame buffer holds the picture scanned out after
    // retrace n-1: frame n-1 of the video, when it differs from the last.
    void retrace(uint64_t number) override {
        if (done_ || number <= origin_) return;
        last_ = number - 1;
        if (machine_.vga().mode() != pc::kGraphicsMode) return;
        if (!changed()) return;
        encode(last_);
    }
    bool needsRetrace() const override { return !done_; }
    // The last picture again at the end, so that the video lasts as long
    // as the run; then the file is finished and put under its name.
    void shutdown() override;

private:
    bool changed();
    void encode(uint64_t frame);
    bool fill(AVFrame* frame);
    bool send(AVFrame* frame, std::string& error);
    bool finish(std::string& error);
    [[noreturn]] void fail(const std::string& error);
    void release();

    pc::Machine& machine_;
    std::filesystem::path file_, temporary_;
    int scale_, width_ = 0, height_ = 0;
    uint64_t origin_;  // the retrace whose picture is at time 0
    const Kind* kind_ = nullptr;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVStream* stream_ = nullptr;
    AVFrame* frame_ = nullptr;  // the last frame sent
    AVFrame* spare_ = nullptr;  // the next one: the encoder holds a frame until the next is sent
    AVFrame* rgb_ = nullptr;    // the picture before conversion to YUV
    AVPacket* packet_ = nullptr;
    SwsContext* convert_ = nullptr;
    std::array<uint8_t, kWidth * kHeight> picture_{};  // what the last frame showed
    std::array<uint8_t, 768> dac_{};
    std::vector<int> columns_;  // the screen column of each column of the video
    bool any_ = false, done_ = false;
    uint64_t last_ = 0, written_ = 0;
};

bool VideoRecorder::open(std::string& error, bool& fileFailed) {
    fileFailed = false;
    const std::string name = "ZARNIK_RECORD: " + file_.string() + ": ";
    const AVCodec* encoder = avcodec_find_encoder_by_name(kind_->encoder);
    if (!encoder) {
        error = name + "FFmpeg has no " + kind_->encoder + " encoder";
        return false;
    }
    int code = avformat_alloc_output_context2(&format_, nullptr, kind_->muxer, temporary_.c_str());
    if (code < 0 || !format_) {
        error = name + "FFmpeg cannot write " + kind_->muxer + ": " + AvError(code);
        return false;
    }
    format_->flags |= AVFMT_FLAG_BITEXACT;
    codec_ = avcodec_alloc_context3(encoder);
    codec_->width = width_;
    codec_->height = height_;
    codec_->pix_fmt = kind_->pixels;
    codec_->time_base = AVRational{1, kRetracesPerSecond};
    codec_->framerate = AVRational{kRetracesPerSecond, 1};
    codec_->sample_aspect_ratio = scale_ ? AVRational{1, 1} : AVRational{5, 6};
    codec_->thread_count = 1;
    codec_->max_b_frames = 0;
    codec_->flags |= AV_CODEC_FLAG_BITEXACT;
    if (format_->oformat->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (kind_->kind == RecordKind::Mkv) {
        // Golomb-Rice with the small context model, FFV1's fastest coding
        // of these pictures: the range coder's files are 2.3 times smaller
        // but take 1.2 times as long, the large model is slower and larger.
        av_opt_set(codec_->priv_data, "coder", "rice", 0);
        av_opt_set(codec_->priv_data, "context", "0", 0);
    } else if (kind_->kind == RecordKind::Mp4) {
        av_opt_set(codec_->priv_data, "preset", "veryfast", 0);
        av_opt_set(codec_->priv_data, "crf", "12", 0);
    } else if (kind_->kind == RecordKind::Webm) {
        av_opt_set(codec_->priv_data, "deadline", "realtime", 0);
        av_opt_set(codec_->priv_data, "cpu-used", "8", 0);
        av_opt_set(codec_->priv_data, "crf", "12", 0);
        codec_->bit_rate = 0;
    }
    // Each GIF frame with its own palette, the DAC of its moment (a header's
    // one palette would be the first frame's for all).
    if (kind_->kind == RecordKind::Gif) {
        av_opt_set(codec_->priv_data, "gifflags", "0", 0);
    }
    if (!kind_->lossless) {
        codec_->colorspace = AVCOL_SPC_BT470BG;
        codec_->color_range = AVCOL_RANGE_MPEG;
    }
    if ((code = avcodec_open2(codec_, encoder, nullptr)) < 0) {
        error = name + "cannot start the " + kind_->encoder + " encoder: " + AvError(code);
        return false;
    }
    stream_ = avformat_new_stream(format_, nullptr);
    stream_->time_base = codec_->time_base;
    stream_->sample_aspect_ratio = codec_->sample_aspect_ratio;
    avcodec_parameters_from_context(stream_->codecpar, codec_);
    frame_ = av_frame_alloc();
    frame_->format = kind_->pixels;
    frame_->width = width_;
    frame_->height = height_;
    spare_ = av_frame_alloc();
    spare_->format = kind_->pixels;
    spare_->width = width_;
    spare_->height = height_;
    packet_ = av_packet_alloc();
    if (av_frame_get_buffer(frame_, 0) < 0 || av_frame_get_buffer(spare_, 0) < 0) {
        error = name + "out of memory";
        return false;
    }
    if (kind_->pixels == AV_PIX_FMT_YUV444P) {
        rgb_ = av_frame_alloc();
        rgb_->format = AV_PIX_FMT_RGB24;
        rgb_->width = width_;
        rgb_->height = height_;
        convert_ = sws_getContext(width_, height_, AV_PIX_FMT_RGB24, width_, height_, AV_PIX_FMT_YUV444P,
                                  SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
        if (av_frame_get_buffer(rgb_, 0) < 0 || !convert_) {
            error = name + "cannot set up the picture's conversion";
            return false;
        }
    }
    // A name in the way is left alone: the run ends before it starts.
    fileFailed = true;
    struct stat status {};
    if (::lstat(file_.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        error = name + "is there already and is not a regular file; it is left as it is";
        return false;
    }
    if ((code = avio_open(&format_->pb, temporary_.c_str(), AVIO_FLAG_WRITE)) < 0) {
        error = name + "cannot create " + temporary_.string() + ": " + AvError(code);
        return false;
    }
    if ((code = avformat_write_header(format_, nullptr)) < 0) {
        error = name + "cannot begin the file: " + AvError(code);
        ::unlink(temporary_.c_str());
        return false;
    }
    return true;
}

bool VideoRecorder::changed() {
    const uint8_t* memory = reinterpret_cast<const uint8_t*>(machine_.memory()) + pc::Vga::kFrameBuffer;
    const std::array<uint8_t, 768>& dac = machine_.vga().dac();
    if (any_ && std::memcmp(memory, picture_.data(), picture_.size()) == 0 &&
        std::memcmp(dac.data(), dac_.data(), dac_.size()) == 0)
        return false;
    std::memcpy(picture_.data(), memory, picture_.size());
    std::memcpy(dac_.data(), dac.data(), dac_.size());
    any_ = true;
    return true;
}

// A frame the encoder still holds gets a buffer of its own rather than a
// copy of the old one: every pixel is written anew.
bool FreshBuffer(AVFrame* frame) {
    if (av_frame_is_writable(frame)) return true;
    const int format = frame->format, width = frame->width, height = frame->height;
    av_frame_unref(frame);
    frame->format = format, frame->width = width, frame->height = height;
    return av_frame_get_buffer(frame, 0) >= 0;
}

// One row of the frame: each output pixel the bytes of the screen pixel it
// falls on (nearest neighbour), looked up by its index.
template <int kBytes>
void PutRow(const uint8_t* row, const int* columns, int width, const uint8_t* pixels, uint8_t* out) {
    for (int x = 0; x < width; x++) std::memcpy(out + x * kBytes, pixels + row[columns[x]] * kBytes, kBytes);
}

// The picture as the frame's pixels: indices (GIF, its palette the DAC) or
// colours, each index's pixel made once per frame.
bool VideoRecorder::fill(AVFrame* frame) {
    AVFrame* target = rgb_ ? rgb_ : frame;
    if (!FreshBuffer(target)) return false;
    std::array<uint8_t, 768> colours;
    for (int i = 0; i < 768; i++) colours[i] = DacTo8(dac_[i]);
    std::array<uint8_t, 256 * 4> pixels;
    const int bytes = target->format == AV_PIX_FMT_PAL8 ? 1 : target->format == AV_PIX_FMT_BGR0 ? 4 : 3;
    for (int i = 0; i < 256; i++) {
        const uint8_t* rgb = &colours[i * 3];
        uint8_t* pixel = &pixels[i * bytes];
        if (bytes == 1) {
            // Of indices with the same colour, GIF's encoder keeps one:
            // every pixel takes the first index of its colour.
            int first = 0;
            while (std::memcmp(&colours[first * 3], rgb, 3) != 0) first++;
            pixel[0] = static_cast<uint8_t>(first);
        } else if (bytes == 4) {
            pixel[0] = rgb[2], pixel[1] = rgb[1], pixel[2] = rgb[0], pixel[3] = 0;
        } else {
            pixel[0] = rgb[0], pixel[1] = rgb[1], pixel[2] = rgb[2];
        }
    }
    for (int y = 0; y < height_; y++) {
        const uint8_t* row = picture_.data() + (y * kHeight / height_) * kWidth;
        uint8_t* out = target->data[0] + y * target->linesize[0];
        if (bytes == 1) PutRow<1>(row, columns_.data(), width_, pixels.data(), out);
        else if (bytes == 4) PutRow<4>(row, columns_.data(), width_, pixels.data(), out);
        else PutRow<3>(row, columns_.data(), width_, pixels.data(), out);
    }
    if (target->format == AV_PIX_FMT_PAL8) {
        uint32_t* palette = reinterpret_cast<uint32_t*>(target->data[1]);
        for (int i = 0; i < 256; i++)
            palette[i] = 0xFF000000u | colours[i * 3] << 16 | colours[i * 3 + 1] << 8 | colours[i * 3 + 2];
    }
    if (rgb_) {
        if (!FreshBuffer(frame)) return false;
        sws_scale(convert_, rgb_->data, rgb_->linesize, 0, height_, frame->data, frame->linesize);
    }
    return true;
}

// Hands a frame (null: the end) to the encoder and writes what it gives.
bool VideoRecorder::send(AVFrame* frame, std::string& error) {
    int code = avcodec_send_frame(codec_, frame);
    while (code >= 0) {
        code = avcodec_receive_packet(codec_, packet_);
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return true;
        if (code < 0) break;
        av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
        packet_->stream_index = stream_->index;
        code = av_interleaved_write_frame(format_, packet_);
        if (code >= 0 && format_->pb->error < 0) code = format_->pb->error;
    }
    error = "cannot write " + temporary_.string() + ": " + AvError(code);
    return false;
}

void VideoRecorder::encode(uint64_t number) {
    std::string error;
    if (written_ && number - origin_ <= static_cast<uint64_t>(frame_->pts)) return;
    if (!fill(spare_)) fail("out of memory");
    spare_->pts = static_cast<int64_t>(number - origin_);
    if (!send(spare_, error)) fail(error);
    std::swap(frame_, spare_);
    written_++;
}

bool VideoRecorder::finish(std::string& error) {
    if (!send(nullptr, error)) return false;
    int code = av_write_trailer(format_);
    if (code >= 0 && format_->pb->error < 0) code = format_->pb->error;
    if (code < 0) {
        error = "cannot finish " + temporary_.string() + ": " + AvError(code);
        return false;
    }
    avio_flush(format_->pb);
    if (format_->pb->error < 0 || (code = avio_closep(&format_->pb)) < 0) {
        error = "cannot write " + temporary_.string() + ": " + AvError(format_->pb ? format_->pb->error : code);
        return false;
    }
    struct stat status {};
    if (::lstat(file_.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        error = file_.string() + " is there already and is not a regular file; it is left as it is";
        return false;
    }
    if (std::rename(temporary_.c_str(), file_.c_str()) != 0) {
        error = "cannot put the video under " + file_.string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void VideoRecorder::shutdown() {
    if (done_) return;
    done_ = true;
    std::string error;
    // The frame buffer holds the picture scanned out after the last retrace begun.
    last_ = std::max(last_, machine_.vga().retraces());
    // A run that showed no picture still gives a video that plays: one
    // frame of what the frame buffer holds.
    if (!written_) {
        changed();
        encode(last_);
    } else if (last_ - origin_ > static_cast<uint64_t>(frame_->pts)) {
        encode(last_);
    }
    if (!finish(error)) fail(error);
    release();
}

void VideoRecorder::fail(const std::string& error) {
    done_ = true;
    release();
    ::unlink(temporary_.c_str());
    End(machine_, kExitCaptureFailed, "ZARNIK_RECORD: " + error);
}

void VideoRecorder::release() {
    if (format_) {
        if (format_->pb) avio_closep(&format_->pb);
        avformat_free_context(format_);
        format_ = nullptr;
    }
    avcodec_free_context(&codec_);
    av_frame_free(&frame_);
    av_frame_free(&spare_);
    av_frame_free(&rgb_);
    av_packet_free(&packet_);
    sws_freeContext(convert_);
    convert_ = nullptr;
}

}  // namespace

std::unique_ptr<pc::FrontEnd> OpenVideoRecorder(pc::Machine& machine, const Recording& recording, int scale,
                                                std::string& error, bool& fileFailed, uint64_t origin) {
    av_log_set_level(AV_LOG_ERROR);
    auto recorder = std::make_unique<VideoRecorder>(machine, recording, scale, origin);
    if (!recorder->open(error, fileFailed)) return nullptr;
    return recorder;
}

#endif

}  // namespace host
