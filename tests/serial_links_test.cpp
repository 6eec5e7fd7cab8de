// pty:LINK against what may already be at LINK: targets that only look like
// a pty's, a second program asking for a link in use, the temporary name
// of a replacement a killed run left, and SIGQUIT's end. Real processes.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "runprogram.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// Only a guard against hanging: nothing here measures time.
constexpr auto kGuard = std::chrono::seconds(30);

struct LinkFolder {
    fs::path dir = fs::temp_directory_path() / ("zarnik-links-" + std::to_string(getpid()));
    fs::path link = dir / "com1";
    LinkFolder() {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~LinkFolder() { fs::remove_all(dir); }
    std::map<std::string, std::string> env() const { return {{"ZARNIK_COM1", "pty:" + link.string()}}; }
    std::string target() const { return fs::is_symlink(link) ? fs::read_symlink(link).string() : std::string(); }
};

// Ends at once, after the line is set up.
ProgramRun RunPorts(const LinkFolder& folder) {
    return RunProgram({TestProgram("comports")}, folder.env(), folder.dir);
}

// Waits for a peer that never comes: runs until it is ended.
struct Waiter {
    pid_t pid;
    std::string errFile;
    Waiter(const LinkFolder& folder, const std::string& name) : errFile((folder.dir / (name + ".err")).string()) {
        pid = StartProgram({TestProgram("comspin"), "5"}, folder.env(), folder.dir.string(), "/dev/null", errFile);
    }
    // Until its link is there, and a while for the program to be in its
    // wait: the link is made while the machine is still starting.
    bool linked(const LinkFolder& folder) const {
        for (auto until = Clock::now() + kGuard; Clock::now() < until;) {
            if (Slurp(errFile).find("COM1 is on") != std::string::npos && fs::is_symlink(folder.link)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    int end(int number) const {
        ::kill(pid, number);
        return WaitProgram(pid);
    }
};

// The target of a link is resolved before the link counts as a pty's.
TEST(PtyLinkTest, TakesOverOnlyLinksThatResolveToAPty) {
    LinkFolder folder;
    fs::path victim = folder.dir / "lkfile";
    std::string through = "/dev/pts/../.." + victim.string();
    struct Case {
        const char* name;
        std::string target;
        bool refused;
    } cases[] = {
        {"a pty's name", "/dev/pts/4242", false},
        {"a pty's name, relative", fs::relative("/dev/pts/4242", folder.dir).string(), false},
        {"out of /dev/pts by ..", through, true},
        {"the pty multiplexer", "/dev/pts/ptmx", true},
        {"a folder below /dev/pts", "/dev/pts/4242/x", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(victim) << "the user's file";
        fs::remove(folder.link);
        fs::create_symlink(c.target, folder.link);
        ProgramRun run = RunPorts(folder);
        if (c.refused) {
            EXPECT_EQ(run.status, 2) << run.err;
            EXPECT_NE(run.err.find("not a link to a pty"), std::string::npos) << run.err;
            EXPECT_EQ(folder.target(), c.target) << "the link was changed";
        } else {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_FALSE(fs::exists(fs::symlink_status(folder.link))) << "the link goes with the program";
        }
        EXPECT_EQ(Slurp(victim.string()), "the user's file");
    }
}

// A second program asking for a link that a running one uses is refused,
// and leaves the first one's link as it is, while it runs and after; the
// link of a program that was killed is free for the next.
TEST(PtyLinkTest, ALinkInUseIsRefusedToASecondProgram) {
    LinkFolder folder;
    Waiter first(folder, "first");
    ASSERT_TRUE(first.linked(folder));
    std::string target = folder.target();
    ProgramRun second = RunPorts(folder);
    EXPECT_EQ(second.status, 2) << second.err;
    EXPECT_NE(second.err.find("ZARNIK_COM1"), std::string::npos) << second.err;
    EXPECT_NE(second.err.find("in use by another program (process " + std::to_string(first.pid) + ")"),
              std::string::npos)
        << second.err;
    EXPECT_EQ(folder.target(), target) << "the first program's link was re-pointed or removed";
    EXPECT_EQ(first.end(SIGTERM), 128 + SIGTERM);
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder.link)));

    Waiter killed(folder, "killed");
    ASSERT_TRUE(killed.linked(folder));
    EXPECT_EQ(killed.end(SIGKILL), 128 + SIGKILL);
    ASSERT_TRUE(fs::is_symlink(folder.link)) << "a killed run leaves its link";
    ProgramRun next = RunPorts(folder);
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder.link)));
}

// A run killed while it replaced a stale link leaves LINK.zarnik-new: the
// next run clears it. Anything else of that name is left alone.
TEST(PtyLinkTest, AStaleTemporaryNameIsCleanedUp) {
    LinkFolder folder;
    fs::path fresh = folder.link.string() + ".zarnik-new";
    fs::create_symlink("/dev/pts/4242", folder.link);
    fs::create_symlink("/dev/pts/4243", fresh);
    ProgramRun run = RunPorts(folder);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder.link)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(fresh)));

    fs::create_symlink("/dev/pts/4242", folder.link);
    std::ofstream(fresh) << "the user's file";
    run = RunPorts(folder);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(Slurp(fresh.string()), "the user's file");
}

// SIGQUIT ends the run as the other end signals do: the link goes.
TEST(PtyLinkTest, SigquitRemovesTheLink) {
    LinkFolder folder;
    Waiter program(folder, "quit");
    ASSERT_TRUE(program.linked(folder));
    EXPECT_EQ(program.end(SIGQUIT), 128 + SIGQUIT);
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder.link))) << "the link is left behind";
}

}  // namespace
