// The host's settings hold from a program's very first library call.
#include <gtest/gtest.h>

#include "runprogram.h"

namespace {

TEST(Boot, AbsentPortsAreMissingFromTheBiosListAtTheFirstCall) {
    struct Case {
        std::map<std::string, std::string> env;
        const char* listed;
    };
    const Case cases[] = {
        {{}, "1111"},
        {{{"ZARNIK_COM2", "absent"}}, "1011"},
        {{{"ZARNIK_COM2", "absent"}, {"ZARNIK_COM3", "absent"}, {"ZARNIK_COM4", "absent"}}, "1000"},
    };
    for (const Case& c : cases) {
        ProgramRun run = RunProgram({TestProgram("comports")}, c.env);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.listed);
    }
}

TEST(Boot, AHeadlessRunThatEndsInTextModeLeavesItsScreenOnStandardOutput) {
    ProgramRun run = RunProgram({TestProgram("textend")}, {{"ZARNIK_DISPLAY", "headless"}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "before text mode\nПривет\n\nтретья, 3\n");
}

TEST(Boot, AWindowWithNoServerNamesTheDisplayTriedAndNothingElse) {
    struct Case {
        std::map<std::string, std::string> env;
        const char* said;
    } cases[] = {
        {{{"DISPLAY", ":99"}}, "zarnik: ZARNIK_DISPLAY=sdl: no display server reachable at DISPLAY=:99"},
        {{}, "zarnik: ZARNIK_DISPLAY=sdl: no display server named (neither DISPLAY nor WAYLAND_DISPLAY is set)"},
    };
    for (Case& c : cases) {
        c.env["ZARNIK_DISPLAY"] = "sdl";
        c.env["XDG_RUNTIME_DIR"] = "";
        ProgramRun run = RunProgram({TestProgram("textend")}, c.env);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err.rfind(c.said, 0), 0u) << run.err;
        // Nothing of SDL's own (a sanitizer's summary may follow the message).
        EXPECT_EQ(run.err.find("XDG_RUNTIME_DIR"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("error:"), std::string::npos) << run.err;
    }
}

// On virtual time a program that waits in plain code, on a count its own
// INT 1Ch routine keeps or on the BIOS's tick count, gets its next tick
// through the asynchronous path instead of waiting for ever.
TEST(Boot, APlainCodeWaitOnTheTimerEndsOnVirtualTime) {
    ProgramRun run = RunProgram({TestProgram("plainwait")}, {{"ZARNIK_DISPLAY", "headless"}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "8 ticks\n");
}

}  // namespace
