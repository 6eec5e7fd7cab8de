// Recording a run's live input as an input script (ZARNIK_RECORD=FILE.script):
// each event at the retrace before which the program could first see it, the
// script written whole at every end, and a live serial line played back
// headless from it.
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "capture.h"
#include "input_recorder.h"
#include "keyboard.h"
#include "input_script.h"
#include "machine_input.h"
#include "paths.h"
#include "rawline.h"
#include "runprogram.h"
#include "script_player.h"
#include "shell.h"
#include "testmachine.h"

namespace fs = std::filesystem;

namespace {

fs::path Folder() {
    fs::path folder = fs::temp_directory_path() / ("zarnik-record-" + std::to_string(::getpid()) + "-" +
                                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

host::Key Named(const char* name) { return host::FindKey(name).value(); }

// A front-end that presses a key while the machine tells of retrace `at`.
class PressAtRetrace : public pc::FrontEnd {
public:
    PressAtRetrace(uint64_t at, host::Key key) : at_(at), key_(key) {}
    void retrace(uint64_t number) override {
        if (number == at_) input_.press(key_);
    }

private:
    uint64_t at_;
    host::Key key_;
    host::MachineInput input_{pc::machine};
};

class ScriptRecorderTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        folder_ = Folder();
    }
    void TearDown() override {
        pc::machine.shutdown();  // the script is written before its folder goes
        MachineTest::TearDown();
        fs::remove_all(folder_);
    }
    fs::path folder_;
};

// Input handed over between two retraces is there for the program from
// the next; input handed over while a retrace begins is there at that one.
// What a script plays is not the host's and is not recorded.
TEST_F(ScriptRecorderTest, EachEventAtTheRetraceBeforeWhichTheProgramCanSeeIt) {
    auto owned = std::make_unique<host::ScriptRecorder>(pc::machine, folder_ / "in.script");
    host::ScriptRecorder& recorder = *owned;
    std::string error;
    ASSERT_TRUE(recorder.open(error)) << error;
    pc::machine.setInputRecord(&recorder);
    pc::machine.addFrontEnd(std::make_unique<PressAtRetrace>(6, Named("Up")));
    pc::machine.addFrontEnd(std::move(owned));
    host::MachineInput live(pc::machine), played(pc::machine.keyboard(), pc::machine.mouse());

    live.press(Named("A"));                                  // before retrace 1
    pc::machine.advanceTo(pc::Vga::retraceStart(3) + 1000);  // within frame 3
    live.move(1.75, 0.5);                                    // 3.5 and 1 mickeys: 3 and 1 sent
    live.move(0.25, 0);                                      // the half left over and this half
    live.pointAt(400, -3);                                   // kept on the screen
    live.button(1, true);
    live.button(2, false);  // not down: nothing
    live.release(Named("A"));
    live.release(Named("B"));  // not down: nothing
    live.press(Named("RCtrl"));
    played.press(Named("C"));
    recorder.lineInput(0, 'H');
    recorder.lineInput(0, 'i');
    recorder.lineInput(3, 0x00);
    pc::machine.advanceTo(pc::Vga::retraceStart(6) + 1000);
    live.releaseEverything();
    pc::machine.shutdown();

    std::string events = recorder.text().substr(recorder.text().find('\n') + 1);
    EXPECT_EQ(events,
              "frame 1 key-down A\n"
              "frame 4 mouse-move 3 1\n"
              "frame 4 mouse-move 1 0\n"
              "frame 4 mouse-pos 638 0\n"
              "frame 4 mouse-down right\n"
              "frame 4 key-up A\n"
              "frame 4 key-down RCtrl\n"
              "frame 4 serial COM1 4869\n"
              "frame 4 serial COM4 00\n"
              "frame 6 key-down Up\n"
              "frame 7 key-up RCtrl\n"
              "frame 7 mouse-up right\n"
              "# the live run ended before retrace 7\n");
    EXPECT_EQ(Slurp((folder_ / "in.script").string()), recorder.text());
    std::vector<host::ScriptEvent> parsed;
    host::ScriptError failure;
    EXPECT_TRUE(host::ParseScript(recorder.text(), parsed, failure)) << failure.message;
    EXPECT_EQ(parsed.size(), 13u);  // "Hi" is two
}

// The recorder without a file (the web page's): the script is whole,
// its last line included, when finished() is told the run ended, once.
TEST_F(ScriptRecorderTest, InMemoryScriptIsWholeWhenTheRunEnds) {
    struct Kept : host::InputRecorder {
        using InputRecorder::InputRecorder;
        void finished() override { atEnd.push_back(text()); }
        std::vector<std::string> atEnd;
    };
    auto owned = std::make_unique<Kept>(pc::machine);
    Kept& recorder = *owned;
    pc::machine.setInputRecord(&recorder);
    pc::machine.addFrontEnd(std::move(owned));
    host::MachineInput live(pc::machine);

    pc::machine.advanceTo(pc::Vga::retraceStart(2) + 1000);
    live.press(Named("Esc"));
    recorder.lineInput(1, 0x41);
    pc::machine.shutdown();
    pc::machine.shutdown();
    ASSERT_EQ(recorder.atEnd.size(), 1u);
    EXPECT_EQ(recorder.atEnd[0], recorder.text());
    EXPECT_EQ(recorder.text(),
              "# input recorded by zarnik: play it back with ZARNIK_SCRIPT\n"
              "frame 3 key-down Esc\n"
              "frame 3 serial COM2 41\n"
              "# the live run ended before retrace 3\n");
}

// The keys and mouse are held until the retrace they are recorded for
// begins, as the script's player gives them; not a moment before.
TEST_F(ScriptRecorderTest, InputWaitsForTheRetraceItIsRecordedFor) {
    outportb(0x21, 0xFF);  // no handler takes IRQ 1: the test reads port 60h itself
    auto owned = std::make_unique<host::ScriptRecorder>(pc::machine, folder_ / "in.script");
    std::string error;
    ASSERT_TRUE(owned->open(error)) << error;
    pc::machine.setInputRecord(owned.get());
    pc::machine.addFrontEnd(std::move(owned));
    host::MachineInput live(pc::machine);

    pc::machine.advanceTo(pc::Vga::retraceStart(3) + 1000);
    live.press(Named("A"));
    live.move(4, 0);
    pc::machine.advanceTo(pc::Vga::retraceStart(4) - 1000);
    EXPECT_FALSE(inportb(0x64) & 1) << "the key is there before its retrace";
    EXPECT_EQ(pc::machine.mouse().pointerX(), 320);
    pc::machine.advanceTo(pc::Vga::retraceStart(4) + pc::Keyboard::kByteGapNs);
    ASSERT_TRUE(inportb(0x64) & 1) << "the key did not come with its retrace";
    EXPECT_EQ(inportb(0x60), 0x1E);
    EXPECT_NE(pc::machine.mouse().pointerX(), 320);
}

// Characters typed with no key of their own and a layout's word for a
// key's press are recorded, reach the BIOS in the order typed (a word
// after the scan codes before it), and the script gives the program the
// same key words when it is played.
TEST_F(ScriptRecorderTest, TypedKeyWordsReplayInTheOrderTyped) {
    auto readWords = [] {
        std::vector<WORD> words;
        for (;;) {
            CPUREGS regs = {};
            regs.ax = 0x1100;
            CallInterrupt(0x16, &regs);
            if (!regs.ax) return words;
            regs.ax = 0x1000;
            CallInterrupt(0x16, &regs);
            words.push_back(regs.ax);
        }
    };
    auto typeInFrame3 = [](host::MachineInput& input) {
        pc::machine.advanceTo(pc::Vga::retraceStart(3) + 1000);
        input.press(Named("A"));
        input.releaseKeys();
        input.typeWord(host::TypedCharacterWord(U'б'));
        input.press(Named("F"), host::TypedCharacterWord(U'а'));
        input.releaseKeys();
        input.typeWord(host::TypedCharacterWord(U'ё'));
        pc::machine.advanceTo(pc::Vga::retraceStart(6));
    };
    const std::vector<WORD> typed = {0x1E61, 0x33A1, 0x21A0, 0x29F1};  // a б а ё

    outportb(0x21, 0xB8);  // the BIOS's IRQ 1 handler takes the bytes
    auto owned = std::make_unique<host::ScriptRecorder>(pc::machine, folder_ / "in.script");
    std::string error;
    ASSERT_TRUE(owned->open(error)) << error;
    const host::ScriptRecorder& recorder = *owned;
    pc::machine.setInputRecord(owned.get());
    pc::machine.addFrontEnd(std::move(owned));
    host::MachineInput live(pc::machine);
    typeInFrame3(live);
    EXPECT_EQ(readWords(), typed) << "live";
    std::string script = recorder.text();
    EXPECT_NE(script.find("frame 4 key-down A\nframe 4 key-up A\nframe 4 key-word 33A1  # б\n"
                          "frame 4 key-down F 21A0  # а\nframe 4 key-up F\nframe 4 key-word 29F1  # ё\n"),
              std::string::npos)
        << script;

    std::vector<host::ScriptEvent> events;
    host::ScriptError failure;
    ASSERT_TRUE(host::ParseScript(script, events, failure)) << failure.message;
    pc::machine.reset(pc::Config{});
    outportb(0x21, 0xB8);
    pc::machine.addFrontEnd(std::make_unique<host::ScriptPlayer>(pc::machine, events, [](uint64_t) {}));
    pc::machine.advanceTo(pc::Vga::retraceStart(6));
    EXPECT_EQ(readWords(), typed) << "played";

    // Unrecorded, straight to the machine: the same words in the same order.
    pc::machine.reset(pc::Config{});
    outportb(0x21, 0xB8);
    host::MachineInput direct(pc::machine);
    typeInFrame3(direct);
    EXPECT_EQ(readWords(), typed) << "unrecorded";
}

// A name in the way of the script (a folder) ends the run with status 3,
// and it is left as it was; a folder that is not there is a bad setting.
TEST(ScriptRecording, AFileThatCannotBeWrittenEndsTheRunWithStatusThree) {
    fs::path folder = Folder();
    fs::create_directories(folder / "in.script");
    const std::string keys = (BinaryDir() / "keys").string();
    std::ofstream(folder / "esc.script") << "frame 5 key Esc\n";
    ProgramRun run = RunProgram({keys},
                                {{"ZARNIK_DISPLAY", "headless"},
                                 {"ZARNIK_SCRIPT", (folder / "esc.script").string()},
                                 {"ZARNIK_RECORD", (folder / "in.script").string()}},
                                folder.string());
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_NE(run.err.find("ZARNIK_RECORD: "), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_directory(folder / "in.script"));
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << entry.path();

    run = RunProgram({keys},
                     {{"ZARNIK_DISPLAY", "headless"}, {"ZARNIK_RECORD", (folder / "no" / "in.script").string()}},
                     folder.string());
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("ZARNIK_RECORD: " + (folder / "no" / "in.script").string()), std::string::npos) << run.err;
    fs::remove_all(folder);
}

// A recording that cannot be written at the end fails the run with status
// 3, and the front-ends after it still finish: the video recorded beside
// the script is whole, the sound file is in place, and the last capture
// is tried too; each failure is told, in the order they came.
TEST(ScriptRecording, AFailedEndLeavesTheOtherRecordingsFinished) {
    fs::path folder = Folder();
    fs::create_directories(folder / "in.script");  // the name is in the way
    for (const char* kind : {"png", "txt"})        // so is the capture's, written at the end, of either screen
        fs::create_directories(folder / "frames" / host::NumberedName("frame", 6, kind));
    for (const char* name : {"1.bmp", "2.bmp", "3.bmp", "4.bmp"})
        fs::copy_file(SourceDir() / "assets" / name, folder / name);
    std::ofstream(folder / "moves.script") << "frame 2 mouse-move 8 4\nframe 3 mouse-move 8 4\nframe 6 key Esc\n"
                                              "frame 6 capture\n";
    ProgramRun run = RunProgram(
        {(BinaryDir() / "spritedemo").string()},
        {{"ZARNIK_DISPLAY", "headless"},
         {"ZARNIK_SCRIPT", (folder / "moves.script").string()},
         {"ZARNIK_CAPTURE", (folder / "frames").string()},
         {"ZARNIK_AUDIO", "wav:" + (folder / "sound.wav").string()},
         {"ZARNIK_RECORD", (folder / "in.script").string() + "," + (folder / "out.mkv").string()}},
        folder.string());
    EXPECT_EQ(run.status, 3) << run.err;
    size_t script = run.err.find("ZARNIK_RECORD: "), capture = run.err.find("capture of frame 6 failed");
    EXPECT_NE(script, std::string::npos) << run.err;
    EXPECT_NE(capture, std::string::npos) << run.err;
    EXPECT_LT(script, capture) << run.err;
    EXPECT_TRUE(fs::is_directory(folder / "in.script"));
    EXPECT_EQ(Slurp((folder / "sound.wav").string()).substr(0, 4), "RIFF");
    std::string video = Slurp((folder / "out.mkv").string());
    EXPECT_EQ(video.substr(0, 4), "\x1a\x45\xdf\xa3") << "no finished video";
    if (std::system("command -v ffmpeg >/dev/null") == 0) {
        std::string check = "ffmpeg -v error -i '" + (folder / "out.mkv").string() + "' -f null - 2>&1";
        EXPECT_EQ(Shell(check).first, "") << "the video does not play to its end";
    }
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << entry.path();
    fs::remove_all(folder);
}

// Bytes that came in on a live line are recorded as they reach the UART,
// the script is written when a signal ends the run, and a headless run
// takes the bytes from the script: miniterm shows the same text.
TEST(ScriptRecording, ALiveLineReplaysHeadlessFromTheScript) {
    fs::path folder = Folder();
    const std::string miniterm = (BinaryDir() / "miniterm").string();
    fs::path link = folder / "com1";
    pid_t live = StartProgram({miniterm, "1"},
                              {{"ZARNIK_DISPLAY", "headless"},
                               {"ZARNIK_COM1", "pty:" + link.string()},
                               {"ZARNIK_RECORD", (folder / "live.script").string()}},
                              folder.string(), (folder / "live.out").string(), (folder / "live.err").string());
    for (int i = 0; i < 100 && !fs::exists(link); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int peer = OpenRawLine(link.string(), 0);
    ASSERT_GE(peer, 0) << Slurp((folder / "live.err").string());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string sent = "Hello, line";
    ASSERT_EQ(::write(peer, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::kill(live, SIGTERM);
    EXPECT_EQ(WaitProgram(live), 128 + SIGTERM) << Slurp((folder / "live.err").string());
    ::close(peer);

    std::string script = Slurp((folder / "live.script").string());
    std::vector<host::ScriptEvent> events;
    host::ScriptError failure;
    ASSERT_TRUE(host::ParseScript(script, events, failure)) << failure.message << "\n" << script;
    std::string bytes;
    uint64_t last = 0;
    for (const host::ScriptEvent& event : events) {
        ASSERT_EQ(event.kind, host::ScriptEvent::Kind::Serial) << script;
        EXPECT_EQ(event.uart, 0);
        bytes += static_cast<char>(event.byte);
        last = event.frame;
    }
    EXPECT_EQ(bytes, sent) << script;

    std::ofstream(folder / "live.script", std::ios::app) << "frame " << last + 10 << " key Esc\n";
    ProgramRun replay = RunProgram(
        {miniterm, "1"}, {{"ZARNIK_DISPLAY", "headless"}, {"ZARNIK_SCRIPT", (folder / "live.script").string()}},
        folder.string());
    EXPECT_EQ(replay.status, 0) << replay.err;
    EXPECT_NE(replay.out.find(sent), std::string::npos) << replay.out;
    fs::remove_all(folder);
}

}  // namespace
