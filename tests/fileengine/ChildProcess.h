// Starting a program of ours and reading its output line by line through a pipe.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

class TChildProcess {
public:
    // With MergeErrors the child's standard error goes into the same pipe as its output.
    explicit TChildProcess(const std::vector<std::string>& Args, bool MergeErrors = false) {
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (MergeErrors) posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> argv;
        for (const auto& a : Args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int rc = posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        FOut = out[0];
        if (rc != 0) {
            close(FOut);
            throw std::runtime_error("cannot start " + Args[0]);
        }
    }
    ~TChildProcess() {
        if (FPid > 0) {
            kill(FPid, SIGKILL);
            Wait();
        }
        close(FOut);
    }
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // The next line of output without its line feed; false at the end of the output.
    bool ReadLine(std::string& Line) {
        Line.clear();
        for (;;) {
            size_t nl = FPending.find('\n');
            if (nl != std::string::npos) {
                Line = FPending.substr(0, nl);
                FPending.erase(0, nl + 1);
                return true;
            }
            char buf[4096];
            ssize_t n = read(FOut, buf, sizeof buf);
            if (n <= 0) {
                Line = std::exchange(FPending, {});
                return !Line.empty();
            }
            FPending.append(buf, static_cast<size_t>(n));
        }
    }
    std::string ReadAll() {
        std::string all, line;
        while (ReadLine(line))
            all += line + "\n";
        return all;
    }
    void Kill() { kill(FPid, SIGKILL); }
    // The exit status (or 128 + the signal); waits for the end.
    int Wait() {
        int status = 0;
        if (FPid <= 0) return FStatus;
        waitpid(FPid, &status, 0);
        FPid = -1;
        FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return FStatus;
    }

private:
    pid_t FPid = -1;
    int FOut = -1;
    int FStatus = -1;
    std::string FPending;
};
