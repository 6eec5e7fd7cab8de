#include "audio.h"

#include <SDL.h>
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>

#include "capture.h"
#include "machine.h"
#include "report.h"

namespace host {

namespace {

// A WAV being written: under a temporary name until finish() puts it in place.
class WavFile {
public:
    WavFile() = default;
    WavFile(const WavFile&) = delete;
    WavFile& operator=(const WavFile&) = delete;
    ~WavFile() { abandon(); }

    bool open(const std::filesystem::path& file, std::string& error) {
        file_ = file;
        Fd fd = CreateBeside(file, temporary_, error);
        if (!fd) return false;
        SF_INFO info{};
        info.samplerate = pc::Speaker::kRate;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        sound_ = sf_open_fd(fd.get(), SFM_WRITE, &info, SF_TRUE);
        if (!sound_) {
            error = "cannot write " + file.string() + ": " + sf_strerror(nullptr);
            ::unlink(temporary_.c_str());
            return false;
        }
        fd.release();  // the sound file closes it
        return true;
    }

    bool write(const std::vector<int16_t>& samples, std::string& error) {
        if (samples.empty()) return true;
        sf_count_t count = static_cast<sf_count_t>(samples.size());
        if (sf_write_short(sound_, samples.data(), count) == count) return true;
        error = "cannot write " + file_.string() + ": " + sf_strerror(sound_);
        abandon();
        return false;
    }

    bool finish(std::string& error) {
        int closed = sf_close(std::exchange(sound_, nullptr));
        if (closed != 0) {
            error = "cannot write " + file_.string() + ": " + sf_error_number(closed);
            ::unlink(temporary_.c_str());
            return false;
        }
        return PutInPlace(temporary_, file_, error);
    }

private:
    void abandon() {
        if (!sound_) return;
        sf_close(std::exchange(sound_, nullptr));
        ::unlink(temporary_.c_str());
    }

    std::filesystem::path file_, temporary_;
    SNDFILE* sound_ = nullptr;
};

class SoundRecorder : public pc::FrontEnd {
public:
    SoundRecorder(pc::Machine& machine, std::filesystem::path file) : machine_(machine), file_(std::move(file)) {}
    bool open(std::string& error) { return wav_.open(file_, error); }

    void retrace(uint64_t) override { take(machine_.now()); }
    bool needsRetrace() const override { return !machine_.speaker().atRest(); }
    // The end: everything up to this moment, then the file in place.
    void shutdown() override {
        if (done_) return;
        done_ = true;
        take(machine_.now() + pc::Speaker::kSettleNs);
        std::string error;
        if (!failed_ && !wav_.finish(error)) fail(error);
    }

private:
    void take(uint64_t until) {
        if (failed_) return;
        samples_.clear();
        machine_.speaker().render(until, samples_);
        std::string error;
        if (!wav_.write(samples_, error)) fail(error);
    }
    void fail(const std::string& error) {
        failed_ = true;
        End(machine_, kExitCaptureFailed, "ZARNIK_AUDIO: " + error);
    }

    pc::Machine& machine_;
    std::filesystem::path file_;
    WavFile wav_;
    std::vector<int16_t> samples_;
    bool failed_ = false;
    bool done_ = false;
};

// The device plays what was queued. The first sound after a rest comes
// behind a lead of silence, kLead and the device's own buffer; from then
// on the machine renders up to its clock at every service point (each
// retrace at least), so the queue stays near the lead and a port write is
// heard about that long after it (under 50 ms with the device's buffer).
// The machine may miss its service points for about 10 ms (a busy host, a
// program computing) before the queue runs low. Then, and when the
// machine's clock falls behind the host's (a stall it hid), the line's
// known course (a held tone) is rendered ahead of the machine's clock to
// keep kLow queued; a change that then comes for a moment already rendered
// sounds at the first moment still open.
class SdlSound : public pc::FrontEnd {
public:
    static constexpr uint16_t kDeviceBuffer = 480;  // samples: 10 ms
    static constexpr uint32_t kLead = pc::Speaker::kRate * 26 / 1000 + kDeviceBuffer;
    static constexpr uint32_t kLow = pc::Speaker::kRate * 6 / 1000;
    static constexpr uint32_t kMost = pc::Speaker::kRate * 200 / 1000;  // a queue past this starts again

    SdlSound(pc::Machine& machine, SDL_AudioDeviceID device) : machine_(machine), device_(device) {}
    ~SdlSound() override { close(); }

    void retrace(uint64_t) override { service(); }
    void poll() override { service(); }
    bool needsRetrace() const override { return !paused_ || !machine_.speaker().atRest(); }
    void shutdown() override { close(); }

private:
    void service();
    void close() {
        if (!device_) return;
        SDL_CloseAudioDevice(device_);
        device_ = 0;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    void queue(const int16_t* samples, size_t count) {
        if (count) SDL_QueueAudio(device_, samples, static_cast<Uint32>(count * sizeof(int16_t)));
    }

    pc::Machine& machine_;
    SDL_AudioDeviceID device_;
    bool paused_ = true;
    bool resting_ = true;  // the speaker was at rest: the next sound starts behind a new lead
    std::vector<int16_t> samples_;
};

void SdlSound::service() {
    if (!device_) return;
    pc::Speaker& speaker = machine_.speaker();
    uint64_t now = machine_.now();
    uint32_t queued = paused_ ? 0 : SDL_GetQueuedAudioSize(device_) / sizeof(int16_t);
    uint64_t until = now;
    if (!resting_ && queued < kLow) {
        uint64_t wanted = pc::Speaker::SampleTime(speaker.rendered() + (kLow - queued)) + pc::Speaker::kSettleNs;
        until = std::clamp(wanted, now, now + pc::Speaker::SampleTime(kLow));
    }
    samples_.clear();
    speaker.render(until, samples_);
    auto first = std::find_if(samples_.begin(), samples_.end(), [](int16_t s) { return s != 0; });
    if (first == samples_.end()) {
        if (resting_ || speaker.atRest()) {
            // At rest what is queued plays out, then the device pauses.
            resting_ = true;
            if (!paused_ && queued == 0) {
                SDL_PauseAudioDevice(device_, 1);
                paused_ = true;
            }
            return;
        }
        // Silence between sounds keeps the lead and no more.
        queue(samples_.data(), std::min<size_t>(samples_.size(), queued < kLead ? kLead - queued : 0));
        return;
    }
    if (resting_) {
        // The first sound after a rest is kLead behind its moment, as later
        // sound is: silence before it (with what is still queued) makes up
        // the lead, so that the device goes on with its queue full.
        size_t since = static_cast<size_t>(samples_.end() - first) + queued;
        samples_.erase(samples_.begin(), first);
        samples_.insert(samples_.begin(), since < kLead ? kLead - since : 0, 0);
        queue(samples_.data(), samples_.size());
        if (paused_) SDL_PauseAudioDevice(device_, 0);
        paused_ = resting_ = false;
        return;
    }
    if (queued > kMost) SDL_ClearQueuedAudio(device_);
    queue(samples_.data(), samples_.size());
}

// Standard error goes nowhere while it lives. A host without a sound card
// has the audio library print a screenful of its own complaints while SDL
// looks for a device; the user gets our one line instead.
class QuietStderr {
public:
    QuietStderr() : saved_(::dup(2)) {
        Fd none(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        if (saved_ >= 0 && none) ::dup2(none.get(), 2);
    }
    ~QuietStderr() {
        if (saved_ >= 0) ::dup2(saved_, 2);
        if (saved_ >= 0) ::close(saved_);
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_;
};

}  // namespace

std::unique_ptr<pc::FrontEnd> RecordSound(pc::Machine& machine, const std::filesystem::path& file, std::string& error) {
    auto recorder = std::make_unique<SoundRecorder>(machine, file);
    if (!recorder->open(error)) return nullptr;
    return recorder;
}

std::unique_ptr<pc::FrontEnd> PlaySound(pc::Machine& machine, std::string& error) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    QuietStderr quiet;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error = std::string("SDL cannot start its audio: ") + SDL_GetError();
        return nullptr;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = pc::Speaker::kRate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 1;
    wanted.samples = SdlSound::kDeviceBuffer;
    // SDL converts to whatever the device takes.
    SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
    if (!device) {
        error = std::string("no audio device (") + SDL_GetError() + ")";
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    return std::make_unique<SdlSound>(machine, device);
}

bool WriteWav(const std::filesystem::path& file, const std::vector<int16_t>& samples, std::string& error) {
    WavFile wav;
    return wav.open(file, error) && wav.write(samples, error) && wav.finish(error);
}

}  // namespace host
