// Runs a real program of the build as a child process with a chosen host
// environment, and collects its exit status and output.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

struct ProgramRun {
    int status = -1;  // exit status; 128 + signal when killed
    std::string out, err;
};

// Starts the program with standard output and error going to the files.
// The child starts with no ZARNIK_* and no display variables of the test's
// own environment; `env` sets what the test wants.
inline pid_t StartProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                          const std::string& workDir, const std::string& outFile, const std::string& errFile) {
    pid_t child = ::fork();
    if (child == 0) {
        for (const char* name : {"ZARNIK_DISPLAY", "ZARNIK_SCRIPT", "ZARNIK_CAPTURE", "ZARNIK_SCALE", "ZARNIK_PRESENT",
                                 "ZARNIK_MOUSE", "ZARNIK_AUDIO", "ZARNIK_RECORD", "ZARNIK_RECORD_SCALE", "ZARNIK_COM1",
                                 "ZARNIK_COM2", "ZARNIK_COM3", "ZARNIK_COM4", "DISPLAY", "WAYLAND_DISPLAY"})
            ::unsetenv(name);
        for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
        int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int none = ::open("/dev/null", O_RDONLY);
        ::dup2(none, 0), ::dup2(out, 1), ::dup2(err, 2);
        if (::chdir(workDir.c_str()) != 0) ::_exit(126);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return child;
}

// The exit status of a started program, waiting for its end.
inline int WaitProgram(pid_t child) {
    int status = 0;
    if (child <= 0 || ::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline std::string Slurp(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline ProgramRun RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                             const std::string& workDir = ".") {
    std::string base = "/tmp/zarnik-run-" + std::to_string(::getpid());
    std::string outFile = base + ".out", errFile = base + ".err";
    ProgramRun run;
    run.status = WaitProgram(StartProgram(argv, env, workDir, outFile, errFile));
    run.out = Slurp(outFile);
    run.err = Slurp(errFile);
    ::unlink(outFile.c_str());
    ::unlink(errFile.c_str());
    return run;
}

inline std::string TestProgram(const char* name) { return std::string(ZARNIK_TEST_PROGRAMS) + "/test_" + name; }
