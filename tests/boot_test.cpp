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

}  // namespace
