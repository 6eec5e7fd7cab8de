// Video recording, headless on virtual time: spritedemo for 10,000 frames
// with the sprite moving at each, recorded to .mkv, against the same run
// not recorded, the two interleaved (process time of the child, user and
// system), and beside them FFV1 alone on frames of that recording, set up
// as the recorder sets it up; and the .mkv of a still picture, in bytes per
// second of video.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#ifdef ZARNIK_HAVE_FFMPEG
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}
#endif

namespace fs = std::filesystem;

namespace {

constexpr int kFrames = 10000;

// Runs spritedemo headless in `folder` with `env` added; the child's
// process time in seconds, or a negative number when it failed.
double ProcessSeconds(const fs::path& folder, const std::map<std::string, std::string>& env) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("ZARNIK_DISPLAY", "headless", 1);
        for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        std::string program = (fs::path(ZARNIK_BINARY_DIR) / "spritedemo").string();
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

#ifdef ZARNIK_HAVE_FFMPEG
// The first `count` frames of a video, as they were encoded (BGR0).
std::vector<AVFrame*> DecodeFrames(const fs::path& video, size_t count) {
    std::vector<AVFrame*> frames;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, video.c_str(), nullptr, nullptr) < 0) return frames;
    const AVCodecParameters* parameters = format->streams[0]->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
    AVCodecContext* codec = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(codec, parameters);
    AVPacket* packet = av_packet_alloc();
    if (avcodec_open2(codec, decoder, nullptr) == 0) {
        while (frames.size() < count && av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == 0 && avcodec_send_packet(codec, packet) == 0) {
                AVFrame* frame = av_frame_alloc();
                if (avcodec_receive_frame(codec, frame) == 0) frames.push_back(frame);
                else av_frame_free(&frame);
            }
            av_packet_unref(packet);
        }
    }
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return frames;
}

// The CPU time of FFV1 encoding `frames` once, single-threaded, bit-exact,
// Golomb-Rice: seconds a frame, or a negative number when it failed.
double Ffv1SecondsPerFrame(const std::vector<AVFrame*>& frames) {
    if (frames.empty()) return -1;
    const AVCodec* encoder = avcodec_find_encoder_by_name("ffv1");
    AVCodecContext* codec = avcodec_alloc_context3(encoder);
    codec->width = frames[0]->width;
    codec->height = frames[0]->height;
    codec->pix_fmt = static_cast<AVPixelFormat>(frames[0]->format);
    codec->time_base = AVRational{1, 70};
    codec->thread_count = 1;
    codec->flags |= AV_CODEC_FLAG_BITEXACT;
    av_opt_set(codec->priv_data, "coder", "rice", 0);
    av_opt_set(codec->priv_data, "context", "0", 0);
    AVPacket* packet = av_packet_alloc();
    timespec start{}, end{};
    bool good = avcodec_open2(codec, encoder, nullptr) == 0;
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    for (size_t i = 0; good && i <= frames.size(); i++) {
        if (i < frames.size()) frames[i]->pts = static_cast<int64_t>(i);
        good = avcodec_send_frame(codec, i < frames.size() ? frames[i] : nullptr) == 0;
        while (good && avcodec_receive_packet(codec, packet) == 0) av_packet_unref(packet);
    }
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    if (!good) return -1;
    return (end.tv_sec - start.tv_sec + (end.tv_nsec - start.tv_nsec) / 1e9) / frames.size();
}
#endif

fs::path Folder(bool moving) {
    fs::path folder = fs::temp_directory_path() / ("zarnik-record-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    for (const char* name : {"1.bmp", "2.bmp", "3.bmp", "4.bmp"}) {
        fs::copy_file(fs::path(ZARNIK_SOURCE_DIR) / "assets" / name, folder / name,
                      fs::copy_options::overwrite_existing);
    }
    std::ofstream script(folder / "input.script");
    if (moving) {
        // Back and forth across the screen: the sprite moves at every frame.
        for (int n = 1; n <= kFrames; n++)
            script << "frame " << n << " mouse-move " << ((n / 100) % 2 ? -2 : 2) << " " << ((n / 60) % 2 ? -2 : 2)
                   << "\n";
    }
    script << "frame " << kFrames << " key Esc\n";
    return folder;
}

void BM_RecordMkv(benchmark::State& state) {
    fs::path folder = Folder(true);
    std::map<std::string, std::string> plain{{"ZARNIK_SCRIPT", (folder / "input.script").string()}};
    std::map<std::string, std::string> recorded = plain;
    recorded["ZARNIK_RECORD"] = (folder / "run.mkv").string();
    double withRecord = 0, without = 0, encoder = 0;
    int rounds = 0;
#ifdef ZARNIK_HAVE_FFMPEG
    std::vector<AVFrame*> sample;  // the recording's first frames, once it is there
#endif
    for (auto _ : state) {
        double a = ProcessSeconds(folder, plain), b = ProcessSeconds(folder, recorded), c = 0;
#ifdef ZARNIK_HAVE_FFMPEG
        if (sample.empty() && b >= 0) sample = DecodeFrames(folder / "run.mkv", 500);
        c = Ffv1SecondsPerFrame(sample);
#endif
        if (a < 0 || b < 0 || c < 0) {
            state.SkipWithError(c < 0 ? "FFV1 alone failed" : "spritedemo failed");
            break;
        }
        without += a, withRecord += b, encoder += c, rounds++;
    }
    if (rounds) {
        state.counters["recorded_cpu_s"] = withRecord / rounds;
        state.counters["plain_cpu_s"] = without / rounds;
        state.counters["ratio"] = withRecord / without;
        // What recording adds to a frame, and what FFV1 by itself takes of it.
        state.counters["record_ms_per_frame"] = (withRecord - without) / rounds / kFrames * 1000;
        state.counters["ffv1_ms_per_frame"] = encoder / rounds * 1000;
        state.counters["mkv_bytes"] = static_cast<double>(fs::file_size(folder / "run.mkv"));
    }
#ifdef ZARNIK_HAVE_FFMPEG
    for (AVFrame*& frame : sample) av_frame_free(&frame);
#endif
    fs::remove_all(folder);
}
BENCHMARK(BM_RecordMkv)->Iterations(3)->Unit(benchmark::kSecond);

// A still picture: the bytes of the .mkv per second of its video.
void BM_StillMkv(benchmark::State& state) {
    fs::path folder = Folder(false);
    std::map<std::string, std::string> recorded{{"ZARNIK_SCRIPT", (folder / "input.script").string()},
                                                {"ZARNIK_RECORD", (folder / "still.mkv").string()}};
    for (auto _ : state) {
        if (ProcessSeconds(folder, recorded) < 0) {
            state.SkipWithError("spritedemo failed");
            break;
        }
    }
    double seconds = kFrames / 70.0;
    state.counters["bytes_per_second"] = static_cast<double>(fs::file_size(folder / "still.mkv")) / seconds;
    fs::remove_all(folder);
}
BENCHMARK(BM_StillMkv)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
