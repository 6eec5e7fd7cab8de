#include "video_recorder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "capture.h"
#include "text_raster.h"
#include "machine.h"
#include "report.h"

#ifdef ZARNIK_HAVE_FFMPEG
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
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
    const char* soundEncoder;  // null: picture only
    int64_t soundBitRate;      // 0: the encoder's own (lossless)
};
constexpr Kind kKinds[] = {
    {RecordKind::Mkv, "matroska", "ffv1", AV_PIX_FMT_BGR0, true, "flac", 0},
    {RecordKind::Mp4, "mp4", "libx264", AV_PIX_FMT_YUV444P, false, "aac", 192'000},
    {RecordKind::Webm, "webm", "libvpx-vp9", AV_PIX_FMT_YUV444P, false, "libopus", 96'000},
    {RecordKind::Gif, "gif", "gif", AV_PIX_FMT_PAL8, true, nullptr, 0},
    {RecordKind::Apng, "apng", "apng", AV_PIX_FMT_RGB24, true, nullptr, 0},
};

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Hands a frame (null: the end) to the encoder and writes what it gives
// into the stream; false with `error` set when that fails.
bool SendFrame(AVFormatContext* format, AVCodecContext* codec, AVStream* stream, AVPacket* packet, AVFrame* frame,
               std::string& error) {
    int code = avcodec_send_frame(codec, frame);
    while (code >= 0) {
        code = avcodec_receive_packet(codec, packet);
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return true;
        if (code < 0) break;
        // A picture lasts a retrace unless the next comes later (a muxer
        // that is not told cuts the last one).
        if (packet->duration <= 0 && codec->codec_type == AVMEDIA_TYPE_VIDEO) packet->duration = 1;
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        code = av_interleaved_write_frame(format, packet);
        if (code >= 0 && format->pb && format->pb->error < 0) code = format->pb->error;
    }
    error = AvError(code);
    return false;
}

// The speaker's sound beside the picture, 48 kHz mono: every sample the
// speaker renders from the video's time 0 on, in frames of the encoder's
// size, the last one padded with silence where the encoder wants it whole.
class SoundTrack final : public pc::SoundListener {
public:
    // It listens from here on; the samples wait until open() makes the stream.
    SoundTrack(pc::Speaker& speaker, uint64_t firstSample) : speaker_(speaker), next_(firstSample) {
        speaker_.listen(this);
    }
    ~SoundTrack() {
        speaker_.unlisten(this);
        avcodec_free_context(&codec_);
        av_frame_free(&frame_);
        av_packet_free(&packet_);
    }
    bool open(AVFormatContext* format, const Kind& kind, std::string& error);
    void heard(uint64_t first, const int16_t* samples, size_t count) override;
    // Encodes what is queued, whole frames only unless it is the end
    // (then the encoder is drained too).
    bool encode(bool end, std::string& error);

private:
    bool sendQueued(size_t from, size_t count, std::string& error);

    pc::Speaker& speaker_;
    uint64_t next_;  // the speaker's sample that comes next into the queue
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVStream* stream_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    std::vector<int16_t> queued_;
    int64_t pts_ = 0;
};

bool SoundTrack::open(AVFormatContext* format, const Kind& kind, std::string& error) {
    format_ = format;
    const AVCodec* encoder = avcodec_find_encoder_by_name(kind.soundEncoder);
    if (!encoder) {
        error = std::string("FFmpeg has no ") + kind.soundEncoder + " encoder";
        return false;
    }
    codec_ = avcodec_alloc_context3(encoder);
    codec_->sample_rate = pc::Speaker::kRate;
    codec_->time_base = AVRational{1, pc::Speaker::kRate};
    av_channel_layout_default(&codec_->ch_layout, 1);
    // 16-bit samples where the encoder takes them, floating point otherwise
    // (for one channel, planar and packed are the same).
    codec_->sample_fmt = AV_SAMPLE_FMT_NONE;
    for (const AVSampleFormat* f = encoder->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; f++) {
        if (*f == AV_SAMPLE_FMT_S16 ||
            (codec_->sample_fmt == AV_SAMPLE_FMT_NONE && (*f == AV_SAMPLE_FMT_FLT || *f == AV_SAMPLE_FMT_FLTP)))
            codec_->sample_fmt = *f;
    }
    if (codec_->sample_fmt == AV_SAMPLE_FMT_NONE) {
        error = std::string("the ") + kind.soundEncoder + " encoder takes no sample format of ours";
        return false;
    }
    codec_->bit_rate = kind.soundBitRate;
    codec_->thread_count = 1;
    codec_->flags |= AV_CODEC_FLAG_BITEXACT;
    if (format->oformat->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int code = avcodec_open2(codec_, encoder, nullptr);
    if (code < 0) {
        error = std::string("cannot start the ") + kind.soundEncoder + " encoder: " + AvError(code);
        return false;
    }
    stream_ = avformat_new_stream(format, nullptr);
    stream_->time_base = codec_->time_base;
    avcodec_parameters_from_context(stream_->codecpar, codec_);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!codec_->frame_size) codec_->frame_size = 4096;  // the encoder takes any size
    // WebM holds no time before 0: without this the Opus encoder's lead-in
    // would put the sound before the picture, and the muxer move the
    // picture later to make room. The reader takes the lead-in off again.
    if (kind.kind == RecordKind::Webm) pts_ = codec_->initial_padding;
    return true;
}

void SoundTrack::heard(uint64_t first, const int16_t* samples, size_t count) {
    // Samples before time 0 are not the video's; those rendered before the
    // track listened (the audio device renders ahead) are lost: silence.
    if (first < next_) {
        uint64_t skip = std::min<uint64_t>(next_ - first, count);
        first += skip, samples += skip, count -= skip;
    }
    if (first > next_) queued_.insert(queued_.end(), first - next_, 0);
    queued_.insert(queued_.end(), samples, samples + count);
    next_ = first + count;
}

bool SoundTrack::encode(bool end, std::string& error) {
    const size_t size = static_cast<size_t>(codec_->frame_size);
    const bool anySize = codec_->codec->capabilities &
                         (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
    size_t done = 0;
    while (queued_.size() - done >= size || (end && done < queued_.size())) {
        size_t count = std::min(size, queued_.size() - done);
        if (count < size && !anySize) {
            queued_.resize(done + size, 0);
            count = size;
        }
        if (!sendQueued(done, count, error)) return false;
        done += count;
    }
    queued_.erase(queued_.begin(), queued_.begin() + static_cast<ptrdiff_t>(done));
    return !end || SendFrame(format_, codec_, stream_, packet_, nullptr, error);
}

bool SoundTrack::sendQueued(size_t from, size_t count, std::string& error) {
    av_frame_unref(frame_);
    frame_->format = codec_->sample_fmt;
    frame_->sample_rate = codec_->sample_rate;
    frame_->nb_samples = static_cast<int>(count);
    av_channel_layout_copy(&frame_->ch_layout, &codec_->ch_layout);
    if (av_frame_get_buffer(frame_, 0) < 0) {
        error = "out of memory";
        return false;
    }
    const int16_t* samples = queued_.data() + from;
    if (codec_->sample_fmt == AV_SAMPLE_FMT_S16) {
        std::memcpy(frame_->data[0], samples, count * sizeof(int16_t));
    } else {
        float* out = reinterpret_cast<float*>(frame_->data[0]);
        for (size_t i = 0; i < count; i++) out[i] = samples[i] / 32768.0f;
    }
    frame_->pts = pts_;
    pts_ += static_cast<int64_t>(count);
    return SendFrame(format_, codec_, stream_, packet_, frame_, error);
}

class VideoRecorder : public pc::FrontEnd {
public:
    VideoRecorder(pc::Machine& machine, const Recording& recording, int scale, uint64_t origin)
        : machine_(machine), file_(recording.file), scale_(scale), origin_(origin) {
        for (const Kind& kind : kKinds) {
            if (kind.kind == recording.kind) kind_ = &kind;
        }
        temporary_ = file_;
        temporary_ += ".part-" + std::to_string(::getpid());
        last_ = origin;
    }
    ~VideoRecorder() override { release(); }

    // False with `error` set; `fileFailed` when it is the file that cannot be made.
    bool open(std::string& error, bool& fileFailed);

    // At retrace n the frame buffer holds the picture scanned out after
    // retrace n-1: frame n-1 of the video, when it differs from the last.
    void retrace(uint64_t number) override {
        if (done_ || number <= origin_) return;
        last_ = number - 1;
        if (look(last_)) encode(last_);
        takeSound(machine_.now(), false);
    }
    bool needsRetrace() const override { return !done_; }
    // The last picture again at the end, so that the video lasts as long
    // as the run; then the file is finished and put under its name.
    void shutdown() override;

private:
    bool look(uint64_t frame);
    void begin();
    void encode(uint64_t frame);
    void takeSound(uint64_t until, bool end);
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
    AVPacket* packet_ = nullptr;
    std::unique_ptr<SoundTrack> sound_;
    std::optional<TextFont> font_;  // none: text mode is not recorded
    // What the last frame showed: the frame buffer, or the text screen as
    // the window draws it, in palette indices, and the DAC.
    std::vector<uint8_t> picture_, next_;
    int pictureWidth_ = 0, pictureHeight_ = 0;
    std::array<uint8_t, 768> dac_{};
    std::vector<int> columns_;  // the picture's column of each column of the video
    int columnsOf_ = 0;         // the picture's width they are for
    bool begun_ = false, done_ = false;
    uint64_t last_ = 0, written_ = 0;
};

// The file is made now and its streams at the first frame, when the
// picture's size is known: 320x200, or 640x400 when the run begins in text
// mode (a picture of the other mode later is scaled to it).
bool VideoRecorder::open(std::string& error, bool& fileFailed) {
    fileFailed = false;
    const std::string name = "ZARNIK_RECORD: " + file_.string() + ": ";
    for (const char* encoder : {kind_->encoder, kind_->soundEncoder}) {
        if (encoder && !avcodec_find_encoder_by_name(encoder)) {
            error = name + "FFmpeg has no " + encoder + " encoder";
            return false;
        }
    }
    int code = avformat_alloc_output_context2(&format_, nullptr, kind_->muxer, temporary_.c_str());
    if (code < 0 || !format_) {
        error = name + "FFmpeg cannot write " + kind_->muxer + ": " + AvError(code);
        return false;
    }
    format_->flags |= AVFMT_FLAG_BITEXACT;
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
    if (kind_->soundEncoder)
        sound_ = std::make_unique<SoundTrack>(machine_.speaker(), origin_ * pc::Speaker::kRate / kRetracesPerSecond);
    std::string fontError;
    font_ = LoadTextFont(kConsoleFontPath, &fontError);
    if (!font_)
        Say("ZARNIK_RECORD: text mode is not recorded: the font " + std::string(kConsoleFontPath) + " " + fontError);
    return true;
}

// The encoders and the file's header, for a picture of the size just seen.
void VideoRecorder::begin() {
    begun_ = true;
    width_ = scale_ ? kWidth * scale_ : pictureWidth_;
    height_ = scale_ ? kHeight * 6 / 5 * scale_ : pictureHeight_;
    const AVCodec* encoder = avcodec_find_encoder_by_name(kind_->encoder);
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
        av_opt_set(codec_->priv_data, "preset", "superfast", 0);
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
    int code = avcodec_open2(codec_, encoder, nullptr);
    if (code < 0) fail(std::string("cannot start the ") + kind_->encoder + " encoder: " + AvError(code));
    stream_ = avformat_new_stream(format_, nullptr);
    stream_->time_base = codec_->time_base;
    stream_->sample_aspect_ratio = codec_->sample_aspect_ratio;
    avcodec_parameters_from_context(stream_->codecpar, codec_);
    std::string error;
    if (sound_ && !sound_->open(format_, *kind_, error)) fail(error);
    frame_ = av_frame_alloc();
    frame_->format = kind_->pixels;
    frame_->width = width_;
    frame_->height = height_;
    spare_ = av_frame_alloc();
    spare_->format = kind_->pixels;
    spare_->width = width_;
    spare_->height = height_;
    packet_ = av_packet_alloc();
    if (av_frame_get_buffer(frame_, 0) < 0 || av_frame_get_buffer(spare_, 0) < 0) fail("out of memory");
    if ((code = avformat_write_header(format_, nullptr)) < 0)
        fail("cannot begin " + temporary_.string() + ": " + AvError(code));
}

// The picture the VGA scans out after retrace `frame`: true when it differs
// from the last one recorded (which it then becomes). Text mode is drawn as
// the window draws it; without the font it is left out.
bool VideoRecorder::look(uint64_t frame) {
    const uint8_t* memory = reinterpret_cast<const uint8_t*>(machine_.memory());
    int width = kWidth, height = kHeight;
    if (machine_.vga().mode() == pc::kTextMode && font_) {
        width = kTextPictureWidth, height = kTextPictureHeight;
        next_.resize(size_t(width) * height);
        DrawTextScreen(memory + pc::Vga::kTextMemory, *font_, CursorOf(machine_), frame, next_.data());
    } else if (machine_.vga().mode() == pc::kGraphicsMode || picture_.empty()) {
        next_.assign(memory + pc::Vga::kFrameBuffer, memory + pc::Vga::kFrameBuffer + kWidth * kHeight);
    } else {
        return false;
    }
    const std::array<uint8_t, 768>& dac = machine_.vga().dac();
    if (!picture_.empty() && next_ == picture_ && dac == dac_) return false;
    picture_.swap(next_);
    pictureWidth_ = width, pictureHeight_ = height;
    dac_ = dac;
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

// BT.601 in the video range (the colour space the lossy kinds declare) of
// one colour, rounded: Y, then Cb and Cr.
std::array<uint8_t, 3> Yuv601(const uint8_t* rgb) {
    const double r = rgb[0], g = rgb[1], b = rgb[2];
    const double y = 16 + (65.738 * r + 129.057 * g + 25.064 * b) / 256;
    const double cb = 128 + (-37.945 * r - 74.494 * g + 112.439 * b) / 256;
    const double cr = 128 + (112.439 * r - 94.154 * g - 18.285 * b) / 256;
    auto byte = [](double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
    return {byte(y), byte(cb), byte(cr)};
}

// One row of the three planes in one pass: each index's Y, Cb and Cr from
// its table (`tables`, 256 bytes each).
void PutPlaneRows(const uint8_t* row, const int* columns, int width, const uint8_t* tables, uint8_t* y, uint8_t* cb,
                  uint8_t* cr) {
    for (int x = 0; x < width; x++) {
        const uint8_t index = row[columns[x]];
        y[x] = tables[index], cb[x] = tables[256 + index], cr[x] = tables[512 + index];
    }
}

// The picture as the frame's pixels: indices (GIF, its palette the DAC),
// colours, or the three planes of Y, Cb and Cr; each index's pixel made
// once per frame.
bool VideoRecorder::fill(AVFrame* frame) {
    if (!FreshBuffer(frame)) return false;
    std::array<uint8_t, 768> colours;
    for (int i = 0; i < 768; i++) colours[i] = DacTo8(dac_[i]);
    const bool planes = frame->format == AV_PIX_FMT_YUV444P;
    const int bytes = planes || frame->format == AV_PIX_FMT_PAL8 ? 1 : frame->format == AV_PIX_FMT_BGR0 ? 4 : 3;
    std::array<uint8_t, 256 * 4> pixels;  // by index: its pixel, or its Y, Cb and Cr a table each
    for (int i = 0; i < 256; i++) {
        const uint8_t* rgb = &colours[i * 3];
        uint8_t* pixel = &pixels[i * bytes];
        if (planes) {
            std::array<uint8_t, 3> yuv = Yuv601(rgb);
            for (int plane = 0; plane < 3; plane++) pixels[plane * 256 + i] = yuv[plane];
        } else if (bytes == 1) {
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
    if (columnsOf_ != pictureWidth_) {
        columnsOf_ = pictureWidth_;
        columns_.clear();
        for (int x = 0; x < width_; x++) columns_.push_back(x * pictureWidth_ / width_);
    }
    for (int y = 0; y < height_; y++) {
        const uint8_t* row = picture_.data() + (y * pictureHeight_ / height_) * pictureWidth_;
        uint8_t* out = frame->data[0] + y * frame->linesize[0];
        if (planes) {
            PutPlaneRows(row, columns_.data(), width_, pixels.data(), out, frame->data[1] + y * frame->linesize[1],
                         frame->data[2] + y * frame->linesize[2]);
        } else if (bytes == 1) {
            PutRow<1>(row, columns_.data(), width_, pixels.data(), out);
        } else if (bytes == 4) {
            PutRow<4>(row, columns_.data(), width_, pixels.data(), out);
        } else {
            PutRow<3>(row, columns_.data(), width_, pixels.data(), out);
        }
    }
    if (frame->format == AV_PIX_FMT_PAL8) {
        uint32_t* palette = reinterpret_cast<uint32_t*>(frame->data[1]);
        for (int i = 0; i < 256; i++)
            palette[i] = 0xFF000000u | colours[i * 3] << 16 | colours[i * 3 + 1] << 8 | colours[i * 3 + 2];
    }
    return true;
}

bool VideoRecorder::send(AVFrame* frame, std::string& error) {
    if (SendFrame(format_, codec_, stream_, packet_, frame, error)) return true;
    error = "cannot write " + temporary_.string() + ": " + error;
    return false;
}

// The sound up to `until` (the speaker renders it for every listener),
// encoded in whole frames; at the end, all of it.
void VideoRecorder::takeSound(uint64_t until, bool end) {
    if (!sound_) return;
    pc::Speaker& speaker = machine_.speaker();
    // A speaker nobody rendered for long is caught up a second at a time.
    constexpr uint64_t kStepNs = 1'000'000'000;
    while (pc::Speaker::SampleTime(speaker.rendered()) + kStepNs < until)
        speaker.render(pc::Speaker::SampleTime(speaker.rendered()) + kStepNs);
    speaker.render(until);
    std::string error;
    if (begun_ && !sound_->encode(end, error)) fail("cannot write " + temporary_.string() + ": " + error);
}

void VideoRecorder::encode(uint64_t number) {
    if (!begun_) begin();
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
        look(last_);
        encode(last_);
    } else if (last_ - origin_ > static_cast<uint64_t>(frame_->pts)) {
        encode(last_);
    }
    takeSound(machine_.now() + pc::Speaker::kSettleNs, true);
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
    sound_.reset();
    if (format_) {
        if (format_->pb) avio_closep(&format_->pb);
        avformat_free_context(format_);
        format_ = nullptr;
    }
    avcodec_free_context(&codec_);
    av_frame_free(&frame_);
    av_frame_free(&spare_);
    av_packet_free(&packet_);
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
