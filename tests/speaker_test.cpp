// The speaker heard: the line's edges, band-limited at 48 kHz, driven
// directly through its input (as the 8254 and port 61h drive it) and
// measured as a WAV.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <unistd.h>
#include <vector>

#include "audio.h"
#include "dosrt.h"
#include "machine.h"
#include "soundmeasure.h"
#include "speaker.h"

namespace {

constexpr double kTickNs = 1e9 / 1193182;  // one count of the 8254
constexpr uint64_t kMs = 1'000'000;

// Counter 2 in mode 3 with `divisor`: high for the larger half.
void Tone(pc::Speaker& speaker, uint64_t when, int divisor) {
    speaker.wave(when, (divisor + 1) / 2 * kTickNs, divisor / 2 * kTickNs);
}

double Hz(int divisor) { return 1193182.0 / divisor; }

class SpeakerTest : public ::testing::Test {
protected:
    void SetUp() override {
        speaker_.reset(pc::Config{});
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = std::filesystem::temp_directory_path() /
                  ("zarnik-speaker-" + std::to_string(::getpid()) + "-" + test->test_suite_name() + "-" + test->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // Renders to `until` in one go and measures the WAV.
    SoundMeasure measured(uint64_t until, double aliasFrom = 0, double aliasTo = 0) {
        std::vector<int16_t> samples;
        speaker_.render(until, samples);
        std::filesystem::path wav = folder_ / "sound.wav";
        std::string error;
        EXPECT_TRUE(host::WriteWav(wav, samples, error)) << error;
        return MeasureSound(wav, aliasFrom, aliasTo);
    }

    pc::Speaker speaker_;
    std::filesystem::path folder_;
};

#define SKIP_WITHOUT_SOUND_TOOLS()                     \
    do {                                               \
        std::string missing = SoundToolsMissing();     \
        if (!missing.empty()) GTEST_SKIP() << missing; \
    } while (0)

TEST_F(SpeakerTest, ToneHasItsFrequencyAndLength) {
    SKIP_WITHOUT_SOUND_TOOLS();
    struct Case {
        int divisor;
        uint64_t startMs, lengthMs;
    };
    // 440 Hz, a low note, an odd divisor (unequal halves), a high one.
    const Case cases[] = {{2711, 100, 500}, {9121, 37, 400}, {1355, 3, 250}, {397, 10, 300}};
    for (const Case& c : cases) {
        speaker_.reset(pc::Config{});
        Tone(speaker_, c.startMs * kMs, c.divisor);
        speaker_.level((c.startMs + c.lengthMs) * kMs, false);
        SoundMeasure m = measured((c.startMs + c.lengthMs + 200) * kMs);
        ASSERT_TRUE(m.ok) << m.output;
        EXPECT_EQ(m.rate, 48000);
        EXPECT_EQ(m.channels, 1);
        EXPECT_EQ(m.bits, 16);
        ASSERT_EQ(m.tones.size(), 1u) << c.divisor << "\n" << m.output;
        const HeardTone& tone = m.tones[0];
        EXPECT_NEAR(tone.frequency, Hz(c.divisor), 0.5) << c.divisor;
        EXPECT_NEAR(tone.start, c.startMs / 1000.0, 0.0002) << c.divisor;
        EXPECT_NEAR(tone.end - tone.start, c.lengthMs / 1000.0, 0.001) << c.divisor;
    }
}

// A 3 kHz tone's harmonics above 24 kHz would fold back between its
// harmonics below; the band-limited steps leave them 60 dB down at least.
TEST_F(SpeakerTest, ThreeKilohertzHasNoAliasAboveMinus60dB) {
    SKIP_WITHOUT_SOUND_TOOLS();
    for (int divisor : {398, 397, 401}) {
        speaker_.reset(pc::Config{});
        Tone(speaker_, 5 * kMs, divisor);
        SoundMeasure m = measured(1200 * kMs, 0.2, 1.1);
        ASSERT_TRUE(m.ok) << m.output;
        EXPECT_LT(m.aliasDb, -60) << divisor << " (" << Hz(divisor) << " Hz): " << m.aliasDb << " dB at " << m.aliasAt
                                  << " Hz";
        RecordProperty("alias_db_" + std::to_string(divisor), std::to_string(m.aliasDb));
    }
}

TEST_F(SpeakerTest, MelodyNotesComeAtTheirTimes) {
    SKIP_WITHOUT_SOUND_TOOLS();
    struct Note {
        int divisor;
        uint64_t startMs, endMs;
    };
    // C, E, G and C up, the last after a rest, each ended by the next.
    const Note notes[] = {{4560, 50, 170}, {3619, 170, 290}, {3043, 290, 410}, {2280, 500, 700}};
    for (const Note& note : notes) {
        Tone(speaker_, note.startMs * kMs, note.divisor);
        if (note.endMs == 410 || note.endMs == 700) speaker_.level(note.endMs * kMs, false);
    }
    SoundMeasure m = measured(900 * kMs);
    ASSERT_TRUE(m.ok) << m.output;
    ASSERT_EQ(m.tones.size(), std::size(notes)) << m.output;
    for (size_t i = 0; i < std::size(notes); i++) {
        EXPECT_NEAR(m.tones[i].frequency, Hz(notes[i].divisor), 0.5) << i;
        EXPECT_NEAR(m.tones[i].start, notes[i].startMs / 1000.0, 0.001) << i;
        // A note ends where the next begins (its last edge up to a period before).
        EXPECT_NEAR(m.tones[i].end, notes[i].endMs / 1000.0, 1.0 / Hz(notes[i].divisor) + 0.001) << i;
    }
}

// Past 20 kHz a tone is its average level: after the one step to it there
// is nothing but the slow fade of a held level.
TEST_F(SpeakerTest, InaudibleToneIsItsAverageLevel) {
    struct Case {
        double highNs, lowNs;
    };
    const Case cases[] = {{20 * kTickNs, 20 * kTickNs}, {30 * kTickNs, 10 * kTickNs}, {kTickNs, kTickNs}};
    for (const Case& c : cases) {
        speaker_.reset(pc::Config{});
        speaker_.wave(10 * kMs, c.highNs, c.lowNs);
        std::vector<int16_t> samples;
        speaker_.render(60 * kMs, samples);
        size_t settled = 10 * 48 + pc::Speaker::kTaps;
        // The average, and the fade of a held level since the step.
        double expected = pc::Speaker::kAmplitude * c.highNs / (c.highNs + c.lowNs) *
                          std::pow(1 - 1.0 / 1024, static_cast<double>(settled - 10 * 48));
        EXPECT_NEAR(samples[settled], expected, expected * 0.01 + 1);
        for (size_t i = settled + 1; i < samples.size(); i++) {
            ASSERT_LE(samples[i], samples[i - 1]) << i;
            ASSERT_GE(samples[i], samples[i - 1] - 30) << i;
        }
    }
}

// However the render is cut into pieces, the samples are the same; and
// every edge's step sums exactly, so the sound comes back to exactly 0.
TEST_F(SpeakerTest, RenderIsExactAndTheSameInAnyPieces) {
    auto play = [](pc::Speaker& speaker) {
        speaker.reset(pc::Config{});
        uint64_t when = kMs;
        for (int i = 0; i < 500; i++) {  // a program toggling bit 1 itself at odd moments
            speaker.level(when, i % 2 == 0);
            when += 7'919 + (i * 7'777) % 51'000;
        }
        Tone(speaker, when, 1000);
        speaker.level(when + 100 * kMs, false);
    };
    pc::Speaker other;
    play(speaker_);
    play(other);
    std::vector<int16_t> whole, pieces;
    speaker_.render(2000 * kMs, whole);
    for (uint64_t until = 0; until <= 2000 * kMs; until += 333'333) other.render(until, pieces);
    other.render(2000 * kMs, pieces);
    EXPECT_EQ(whole, pieces);
    EXPECT_EQ(whole.size(), 2000u * 48 - pc::Speaker::kTaps / 2 + 1);
    EXPECT_EQ(whole.back(), 0);
    EXPECT_TRUE(speaker_.atRest());
}

// A change for a moment already rendered sounds at the first moment still
// open: none is lost, nothing goes backwards.
TEST_F(SpeakerTest, LateChangeSoundsAtOnce) {
    std::vector<int16_t> samples;
    speaker_.render(100 * kMs, samples);
    size_t before = samples.size();
    speaker_.level(50 * kMs, true);
    EXPECT_FALSE(speaker_.atRest());
    speaker_.render(110 * kMs, samples);
    ASSERT_GT(samples.size(), before);
    EXPECT_EQ(samples[before - 1], 0);
    EXPECT_GT(*std::max_element(samples.begin() + before, samples.end()), pc::Speaker::kAmplitude * 9 / 10);
}

TEST_F(SpeakerTest, FullRingCountsWhatItLost) {
    for (uint32_t i = 0; i < pc::Speaker::kChanges + 5; i++) speaker_.level(i * 1000, i % 2 == 0);
    EXPECT_EQ(speaker_.lost(), 5u);
    std::vector<int16_t> samples;
    speaker_.render(100 * kMs, samples);
    speaker_.level(100 * kMs, true);
    EXPECT_EQ(speaker_.lost(), 5u) << "rendering made room";
}

}  // namespace

// ---- Whole runs: ZARNIK_AUDIO=wav:FILE ----

#include "runprogram.h"

namespace {

class SoundFileTest : public SpeakerTest {
protected:
    // test_tune with `args` (HZ MS pairs: sound, delay, and nosound at the
    // end), headless, its sound to `wav`.
    ProgramRun play(const std::vector<std::string>& args, const std::filesystem::path& wav,
                    std::map<std::string, std::string> env = {}) {
        std::vector<std::string> argv{TestProgram("tune")};
        argv.insert(argv.end(), args.begin(), args.end());
        env.emplace("ZARNIK_DISPLAY", "headless");
        env.emplace("ZARNIK_AUDIO", "wav:" + wav.string());
        return RunProgram(argv, env, folder_.string());
    }
    // Nothing but the named files in the folder (no temporary left).
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(SoundFileTest, FourFortyForHalfASecond) {
    SKIP_WITHOUT_SOUND_TOOLS();
    ProgramRun run = play({"0", "100", "440", "500", "0", "200"}, folder_ / "a.wav");
    ASSERT_EQ(run.status, 0) << run.err;
    SoundMeasure m = MeasureSound(folder_ / "a.wav");
    ASSERT_TRUE(m.ok) << m.output;
    EXPECT_EQ(m.rate, 48000);
    EXPECT_EQ(m.bits, 16);
    EXPECT_EQ(m.channels, 1);
    EXPECT_NEAR(m.samples, 48000 * 0.8, 48) << "the file lasts as long as the run";
    ASSERT_EQ(m.tones.size(), 1u) << m.output;
    EXPECT_NEAR(m.tones[0].frequency, 440, 0.5);
    EXPECT_NEAR(m.tones[0].start, 0.1, 0.001);
    EXPECT_NEAR(m.tones[0].end - m.tones[0].start, 0.5, 0.001);
    EXPECT_EQ(files(), std::vector<std::string>{"a.wav"});
}

// A program that flips port 61h bit 1 itself is heard as it flips it.
TEST_F(SoundFileTest, BitOneToggledByHandIsHeard) {
    SKIP_WITHOUT_SOUND_TOOLS();
    ASSERT_EQ(play({"0", "100", "toggle", "400", "0", "100"}, folder_ / "hand.wav").status, 0);
    SoundMeasure m = MeasureSound(folder_ / "hand.wav");
    ASSERT_TRUE(m.ok) << m.output;
    ASSERT_EQ(m.tones.size(), 1u) << m.output;
    // Each half a millisecond and the three accesses around it.
    EXPECT_NEAR(m.tones[0].frequency, 1e3 / 2 / 1.003, 0.5);
    EXPECT_NEAR(m.tones[0].start, 0.1, 0.001);
    EXPECT_NEAR(m.tones[0].end - m.tones[0].start, 0.4, 0.003);
}

TEST_F(SoundFileTest, ThreeKilohertzThroughSoundHasNoAliasAboveMinus60dB) {
    SKIP_WITHOUT_SOUND_TOOLS();
    ASSERT_EQ(play({"0", "50", "3000", "1100"}, folder_ / "high.wav").status, 0);
    SoundMeasure m = MeasureSound(folder_ / "high.wav", 0.2, 1.1);
    ASSERT_TRUE(m.ok) << m.output;
    ASSERT_EQ(m.tones.size(), 1u) << m.output;
    EXPECT_NEAR(m.tones[0].frequency, 1193182.0 / 397, 0.5);
    EXPECT_LT(m.aliasDb, -60) << m.aliasDb << " dB at " << m.aliasAt << " Hz";
}

TEST_F(SoundFileTest, MelodyNotesComeAtTheirTimes) {
    SKIP_WITHOUT_SOUND_TOOLS();
    struct Note {
        unsigned hz, ms;
    };
    // A rest, C E G, a rest, C up; each note ended by the next or by nosound.
    const Note notes[] = {{0, 80}, {262, 120}, {330, 120}, {392, 240}, {0, 60}, {523, 200}};
    std::vector<std::string> args;
    for (const Note& note : notes) args.insert(args.end(), {std::to_string(note.hz), std::to_string(note.ms)});
    ASSERT_EQ(play(args, folder_ / "melody.wav").status, 0);
    SoundMeasure m = MeasureSound(folder_ / "melody.wav");
    ASSERT_TRUE(m.ok) << m.output;
    ASSERT_EQ(m.tones.size(), 4u) << m.output;
    size_t heard = 0;
    double at = 0;
    for (const Note& note : notes) {
        if (note.hz) {
            const HeardTone& tone = m.tones[heard++];
            EXPECT_NEAR(tone.frequency, 1193182.0 / (1193182 / note.hz), 0.5) << note.hz;
            EXPECT_NEAR(tone.start, at, 0.001) << note.hz;
            EXPECT_NEAR(tone.end, at + note.ms / 1000.0, 1.0 / note.hz + 0.001) << note.hz;
        }
        at += note.ms / 1000.0;
    }
}

TEST_F(SoundFileTest, TwoRunsGiveTheSameFile) {
    const std::vector<std::string> melody{"0", "30", "523", "120", "659", "120", "0", "40", "784", "250", "1047", "90"};
    ASSERT_EQ(play(melody, folder_ / "one.wav").status, 0);
    ASSERT_EQ(play(melody, folder_ / "two.wav").status, 0);
    std::string one = Slurp((folder_ / "one.wav").string()), two = Slurp((folder_ / "two.wav").string());
    EXPECT_GT(one.size(), 48000u);
    EXPECT_TRUE(one == two) << "the runs' files differ";
}

// The headless limit ends the run: the sound up to that end is in place.
TEST_F(SoundFileTest, AnEndByTheLimitFinishesTheFile) {
    SKIP_WITHOUT_SOUND_TOOLS();
    ProgramRun run = play({"0", "500", "1000", "60000"}, folder_ / "long.wav");
    EXPECT_EQ(run.status, 124) << run.err;
    SoundMeasure m = MeasureSound(folder_ / "long.wav");
    ASSERT_TRUE(m.ok) << m.output;
    ASSERT_EQ(m.tones.size(), 1u) << m.output;
    EXPECT_NEAR(m.tones[0].start, 0.5, 0.001);
    EXPECT_GT(m.tones[0].end, 9.9);
    EXPECT_EQ(files(), std::vector<std::string>{"long.wav"});
}

// A live run (a serial line makes it one) ended by a signal: its sound up
// to the signal is in place.
TEST_F(SoundFileTest, AnEndBySignalFinishesTheFile) {
    SKIP_WITHOUT_SOUND_TOOLS();
    std::filesystem::path wav = folder_ / "live.wav";
    pid_t child = StartProgram(
        {TestProgram("tune"), "0", "100", "1000", "30000"},
        {{"ZARNIK_DISPLAY", "headless"}, {"ZARNIK_AUDIO", "wav:" + wav.string()}, {"ZARNIK_COM1", "pty"}},
        folder_.string(), (folder_ / "out").string(), (folder_ / "err").string());
    ::usleep(800'000);
    ASSERT_EQ(::kill(child, SIGTERM), 0);
    EXPECT_EQ(WaitProgram(child), 128 + SIGTERM) << Slurp((folder_ / "err").string());
    SoundMeasure m = MeasureSound(wav);
    ASSERT_TRUE(m.ok) << m.output;
    ASSERT_EQ(m.tones.size(), 1u) << m.output;
    EXPECT_NEAR(m.tones[0].start, 0.1, 0.01);
    EXPECT_NEAR(m.tones[0].frequency, 1193182.0 / 1193, 0.5);
    EXPECT_GT(m.tones[0].end, 0.5);
    EXPECT_EQ(files(), (std::vector<std::string>{"err", "live.wav", "out"}));
}

// ---- Live: heard through SDL audio (its disk driver stands in for a
// sound card, writing what it plays at the pace it plays it) ----

// The disk driver's clock: the size of its file, watched while the program
// runs. It writes 10 ms per turn and sleeps 10 ms between turns, so it runs
// 1 to 3 per cent slower than the host's clock; a lead compared across a
// second must be measured on the driver's own clock.
class DeviceClock {
public:
    explicit DeviceClock(std::filesystem::path raw) : raw_(std::move(raw)) {}

    // Notes the file's size when it has grown since the last look.
    void look() {
        std::error_code error;
        uintmax_t size = std::filesystem::file_size(raw_, error);
        if (error || size == 0 || (!sizes_.empty() && size == sizes_.back())) return;
        struct timespec now;
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        walls_.push_back(now.tv_sec + now.tv_nsec / 1e9);
        sizes_.push_back(size);
    }
    bool running() const { return sizes_.size() > 10; }
    // The driver's position (seconds of sound written) at `wall` seconds
    // after its first write, between the two turns around it.
    double at(double wall) const {
        wall += walls_.front();
        size_t next = std::upper_bound(walls_.begin(), walls_.end(), wall) - walls_.begin();
        next = std::clamp<size_t>(next, 1, walls_.size() - 1);
        double share = (wall - walls_[next - 1]) / (walls_[next] - walls_[next - 1]);
        double size = sizes_[next - 1] + share * (double(sizes_[next]) - double(sizes_[next - 1]));
        return size / sizeof(int16_t) / pc::Speaker::kRate;
    }

private:
    std::filesystem::path raw_;
    std::vector<double> walls_;
    std::vector<uintmax_t> sizes_;
};

// In the terminal display (a pty from script(1)) the tone is heard whole,
// without a gap while the program waits, at most 50 ms after its write.
TEST_F(SoundFileTest, HeardInTheTerminalWithoutGapsSoonAfterTheWrite) {
    SKIP_WITHOUT_SOUND_TOOLS();
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "a latency in milliseconds means nothing under ThreadSanitizer";
#endif
    if (std::system("script --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) is not installed";
    std::filesystem::path raw = folder_ / "heard.raw", wav = folder_ / "heard.wav";
    std::string command = "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + raw.string() + " ZARNIK_DISPLAY=terminal " +
                          TestProgram("tune") + " 0 200 440 400 0 400 880 200 0 300";
    pid_t child = StartProgram({"script", "-qec", command, "/dev/null"}, {}, folder_.string(),
                               (folder_ / "out").string(), (folder_ / "err").string());
    DeviceClock device(raw);
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        device.look();
        ::usleep(500);
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Slurp((folder_ / "err").string());
    ASSERT_TRUE(device.running());
    ASSERT_EQ(std::system(("sox -t s16 -r 48000 -c 1 " + raw.string() + " " + wav.string()).c_str()), 0);
    SoundMeasure m = MeasureSound(wav);
    ASSERT_TRUE(m.ok) << m.output;
    ASSERT_EQ(m.tones.size(), 2u) << m.output;
    EXPECT_NEAR(m.tones[0].frequency, 440, 0.5);
    EXPECT_NEAR(m.tones[0].end - m.tones[0].start, 0.4, 0.002) << "the whole tone, no gap";
    // The device starts with the machine (a little before its clock does).
    EXPECT_GE(m.tones[0].start, 0.2);
    EXPECT_LE(m.tones[0].start, 0.25) << "heard within 50 ms of the write";
    // After the rest (the device paused meanwhile) the same lead again, on
    // the device's clock, give or take its 10 ms turn.
    EXPECT_NEAR(m.tones[1].frequency, 1193182.0 / (1193182 / 880), 0.5);
    EXPECT_NEAR(m.tones[1].end - m.tones[1].start, 0.2, 0.002);
    double lead0 = m.tones[0].start - device.at(0.2), lead1 = m.tones[1].start - device.at(1.0);
#ifdef __SANITIZE_ADDRESS__
    const double turn = 0.03;  // the slower build serves the device later on a loaded host
#else
    const double turn = 0.015;
#endif
    EXPECT_NEAR(lead1, lead0, turn) << "the device's clock gave " << device.at(1.0) - device.at(0.2)
                                    << " s between the writes";
}

// The audio device (SDL's dummy driver here) is paused while the speaker
// is silent, and so asks for no retraces: an idle live program stays idle.
// It plays from the first sound until the sound has come to rest again.
TEST_F(SoundFileTest, TheDeviceIsPausedWhileSilent) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    pc::Config live;
    live.virtualTime = false;
    pc::machine.reset(live);
    std::string error;
    std::unique_ptr<pc::FrontEnd> player = host::PlaySound(pc::machine, error);
    ASSERT_TRUE(player) << error;
    auto serviceFor = [&](int ms) {
        for (int i = 0; i < ms / 5; i++) {
            ::usleep(5000);
            player->poll();
        }
    };
    serviceFor(100);
    EXPECT_FALSE(player->needsRetrace()) << "silent from the start";
    sound(440);
    serviceFor(50);
    EXPECT_TRUE(player->needsRetrace()) << "playing";
    nosound();
    // The sound's fade (under 0.3 s) and the queue's lead, then rest.
    serviceFor(150);
    EXPECT_TRUE(player->needsRetrace()) << "the sound fades out first";
    serviceFor(600);
    EXPECT_FALSE(player->needsRetrace()) << "paused again";
    player->shutdown();
    pc::machine.reset();
}

// A file that cannot be started is a bad setting, said at once; a name
// that is not a regular file is left as it is.
TEST_F(SoundFileTest, AFileThatCannotBeWrittenIsRefused) {
    std::filesystem::create_directory(folder_ / "folder");
    std::filesystem::create_symlink(folder_ / "elsewhere", folder_ / "link.wav");
    struct Case {
        std::filesystem::path file;
        std::string says;
    };
    const Case cases[] = {
        {folder_ / "missing" / "x.wav", "ZARNIK_AUDIO: cannot create"},
        {folder_ / "folder", "is not a regular file"},
        {folder_ / "link.wav", "is not a regular file"},
    };
    for (const Case& c : cases) {
        ProgramRun run = play({"440", "10"}, c.file);
        EXPECT_EQ(run.status, 2) << c.file;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    EXPECT_TRUE(std::filesystem::is_symlink(folder_ / "link.wav"));
    EXPECT_FALSE(std::filesystem::exists(folder_ / "elsewhere"));
    EXPECT_EQ(files(), (std::vector<std::string>{"folder", "link.wav"}));
}

}  // namespace
