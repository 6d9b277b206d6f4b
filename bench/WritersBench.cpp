// Several programs posting on one file as fast as they can: the time of each post, the median
// and the 99th percentile, and how many were refused (a post should wait its turn, never fail
// while the others merely post). The programs are this benchmark program started again as
// posting children (PostingChild).
#include "BenchSupport.h"

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

extern char** environ;

using namespace bench;

namespace {
constexpr const char* ChildFlag = "--posting-child";

struct TChild {
    pid_t Pid = 0;
    FILE* Out = nullptr;
};

TChild StartChild(const String& Schema, int64_t FirstKey, int64_t Posts) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    std::string first = std::to_string(FirstKey), count = std::to_string(Posts);
    char self[] = "/proc/self/exe", flag[] = "--posting-child";
    std::vector<char*> argv{self, flag, const_cast<char*>(Schema.c_str()), first.data(), count.data(), nullptr};
    TChild child;
    int rc = posix_spawn(&child.Pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (rc != 0) {
        close(pipeEnds[0]);
        throw std::runtime_error("cannot start a posting child");
    }
    child.Out = fdopen(pipeEnds[0], "r");
    return child;
}

double Percentile(std::vector<double>& Sorted, double P) {
    if (Sorted.empty()) return 0;
    size_t at = static_cast<size_t>(P * static_cast<double>(Sorted.size() - 1) + 0.5);
    return Sorted[std::min(at, Sorted.size() - 1)];
}

// Programs posting Posts records each at once, on a fresh file.
void BM_ProgramsPostingOnOneFile(benchmark::State& State) {
    const int programs = static_cast<int>(State.range(0));
    const int64_t posts = State.range(1);
    for (auto _ : State) {
        fs::path dir = CacheDir / "posting-programs";
        fs::remove_all(dir);
        String schema = SchemaIn(dir);
        OpenEngine(schema).Close(); // the table exists before the programs start
        std::vector<TChild> children;
        for (int p = 0; p < programs; ++p)
            children.push_back(StartChild(schema, 1000000 * (p + 1), posts));
        std::vector<double> times;
        int64_t refused = 0;
        for (auto& child : children) {
            char line[4096];
            while (std::fgets(line, sizeof line, child.Out)) {
                if (std::strncmp(line, "refused", 7) == 0) {
                    ++refused;
                    std::fprintf(stderr, "%s", line);
                } else {
                    times.push_back(std::strtod(line, nullptr));
                }
            }
            std::fclose(child.Out);
            int status = 0;
            waitpid(child.Pid, &status, 0);
        }
        std::sort(times.begin(), times.end());
        State.counters["posts"] = static_cast<double>(times.size());
        State.counters["refused"] = static_cast<double>(refused);
        State.counters["median_ms"] = Percentile(times, 0.5);
        State.counters["p99_ms"] = Percentile(times, 0.99);
        State.counters["max_ms"] = times.empty() ? 0 : times.back();
    }
}
} // namespace

namespace bench {
// A posting child: posts its records as fast as it can and prints the time of each post in
// milliseconds, one a line, or "refused" with the engine's message.
bool PostingChild(int argc, char** argv) {
    if (argc != 5 || std::string(argv[1]) != ChildFlag) return false;
    IFileDataSetPtr e = OpenEngine(argv[2]);
    const int64_t first = std::stoll(argv[3]), posts = std::stoll(argv[4]);
    std::vector<Variant> names(FieldNames().begin(), FieldNames().end());
    for (int64_t key = first; key < first + posts; ++key) {
        auto values = SampleRecord(key);
        auto start = std::chrono::steady_clock::now();
        try {
            e.Append();
            for (size_t i = 0; i < names.size(); ++i)
                e.SetFieldValue(names[i], values[i]);
            e.Post();
            std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            std::printf("%.3f\n", took.count());
        } catch (const std::exception& x) {
            std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            e.Cancel();
            std::printf("refused after %.0f ms: %s\n", took.count(), x.what());
        }
    }
    return true;
}
} // namespace bench

BENCHMARK(BM_ProgramsPostingOnOneFile)->Args({8, 300})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
