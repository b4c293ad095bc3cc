// Long runs of the real programs: a busy site from edacs-synth piped into a
// headless edacs-follow as fast as it goes, its events read through a pipe,
// so nothing of the run lands on disk.
//
//   soak_bench [--synth=PATH] [--follow=PATH] [benchmark flags]
//
// BM_Soak/M: M minutes of a 25-channel site. Reports the peak resident size
// of edacs-follow (from wait4, so only that process), which must be the same
// for 1 hour and 24 hours; the ratio to real time; both programs' CPU time,
// which shows which one sets the pace; and the counts of the end event.
// BM_SynthAlone/M: the generator into a pipe that is only drained, to tell
// its own speed apart from the chain's.
// The programs default to the build tree this benchmark was built in.
#include "bench/run_benchmarks.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Programs {
    std::string synth, follow;
};

struct Child {
    pid_t pid = -1;
    rusage usage{};
    int status = 0;
};

// Runs argv with the given standard input and output (-1: keep ours);
// closes every other pipe end the caller lists.
pid_t spawn(const std::vector<std::string>& argv, int in, int out, const std::vector<int>& close_in_child)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    if (in >= 0)
        dup2(in, STDIN_FILENO);
    if (out >= 0)
        dup2(out, STDOUT_FILENO);
    for (int fd : close_in_child)
        close(fd);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    std::fprintf(stderr, "soak_bench: cannot run %s: %s.\n", args[0], std::strerror(errno));
    _exit(127);
}

void reap(Child& c) { wait4(c.pid, &c.status, 0, &c.usage); }

double cpu_s(const rusage& u)
{
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

double mib(const rusage& u) { return static_cast<double>(u.ru_maxrss) / 1024.0; }  // KiB on Linux

std::vector<std::string> synth_args(const Programs& p, double minutes)
{
    return {p.synth, "--busy", "25", "--minutes", std::to_string(minutes), "--seed", "1", "--edges", "-"};
}

// The value of "key":N in a JSON line, or -1.
double field(const std::string& line, const char* key)
{
    const std::string k = std::string("\"") + key + "\":";
    const auto at = line.find(k);
    return at == std::string::npos ? -1.0 : std::atof(line.c_str() + at + k.size());
}

void soak(benchmark::State& state, Programs p, double minutes)
{
    const auto work = std::filesystem::temp_directory_path() / ("edacs-soak-" + std::to_string(getpid()));
    std::filesystem::create_directories(work);
    std::string last_line;
    std::uint64_t events = 0, tunes = 0, warnings = 0;
    Child synth, follow;
    for (auto _ : state) {
        int edges[2], out[2];
        if (pipe(edges) != 0 || pipe(out) != 0) {
            state.SkipWithError("cannot make a pipe");
            return;
        }
        synth.pid = spawn(synth_args(p, minutes), -1, edges[1], {edges[0], out[0], out[1]});
        follow.pid = spawn({p.follow, "--headless", "--replay", "-", "--id", "1A3",
                            "--freqs", EDACS_SOURCE_DIR "/samples/Edacs.dat",
                            "--log", (work / "Edacs.txt").string(), "--scanner", "none", "--events", "-"},
                           edges[0], out[1], {edges[1], out[0]});
        close(edges[0]);
        close(edges[1]);
        close(out[1]);

        // Count the events as they pass and keep the last line: the end event.
        std::array<char, 1 << 16> buf;
        std::string line;
        for (ssize_t n; (n = read(out[0], buf.data(), buf.size())) > 0;) {
            for (ssize_t k = 0; k < n; ++k) {
                const char c = buf[static_cast<std::size_t>(k)];
                if (c != '\n') {
                    line.push_back(c);
                    continue;
                }
                ++events;
                if (line.find("\"ev\":\"tune\"") != std::string::npos) ++tunes;
                if (line.find("\"ev\":\"warning\"") != std::string::npos) ++warnings;
                last_line.swap(line);
                line.clear();
            }
        }
        close(out[0]);
        reap(synth);
        reap(follow);
    }
    std::filesystem::remove_all(work);
    if (!WIFEXITED(follow.status) || WEXITSTATUS(follow.status) != 0 || last_line.find("\"ev\":\"end\"") == std::string::npos) {
        state.SkipWithError(("edacs-follow did not end cleanly; last event: " + last_line).c_str());
        return;
    }
    const double stream_s = field(last_line, "t");
    state.counters["stream_h"] = stream_s / 3600.0;
    state.counters["x_realtime"] = benchmark::Counter(stream_s, benchmark::Counter::kIsRate);
    state.counters["follow_peak_MiB"] = mib(follow.usage);
    state.counters["follow_cpu_s"] = cpu_s(follow.usage);
    state.counters["synth_peak_MiB"] = mib(synth.usage);
    state.counters["synth_cpu_s"] = cpu_s(synth.usage);
    for (const char* key : {"records", "bits", "syncs", "messages", "bad", "lost"})
        state.counters[key] = field(last_line, key);
    state.counters["events"] = static_cast<double>(events);
    state.counters["tunes"] = static_cast<double>(tunes);
    state.counters["warnings"] = static_cast<double>(warnings);
}

void synth_alone(benchmark::State& state, Programs p, double minutes)
{
    std::uint64_t bytes = 0;
    Child synth;
    for (auto _ : state) {
        int edges[2];
        if (pipe(edges) != 0) {
            state.SkipWithError("cannot make a pipe");
            return;
        }
        synth.pid = spawn(synth_args(p, minutes), -1, edges[1], {edges[0]});
        close(edges[1]);
        std::array<char, 1 << 16> buf;
        for (ssize_t n; (n = read(edges[0], buf.data(), buf.size())) > 0;)
            bytes += static_cast<std::uint64_t>(n);
        close(edges[0]);
        reap(synth);
    }
    state.counters["records"] = static_cast<double>(bytes / 2);
    state.counters["x_realtime"] = benchmark::Counter(minutes * 60.0, benchmark::Counter::kIsRate);
    state.counters["synth_peak_MiB"] = mib(synth.usage);
    state.counters["synth_cpu_s"] = cpu_s(synth.usage);
}

} // namespace

int main(int argc, char** argv)
{
    const auto build = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path();
    Programs p{(build / "bin/edacs-synth").string(), (build / "bin/edacs-follow").string()};
    std::vector<char*> args;
    for (int k = 0; k < argc; ++k) {
        if (std::strncmp(argv[k], "--synth=", 8) == 0)
            p.synth = argv[k] + 8;
        else if (std::strncmp(argv[k], "--follow=", 9) == 0)
            p.follow = argv[k] + 9;
        else
            args.push_back(argv[k]);
    }
    for (const auto& prog : {p.synth, p.follow})
        if (access(prog.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "soak_bench: %s is not there; build edacs-synth and edacs-follow or give --synth= and --follow=.\n",
                         prog.c_str());
            return 1;
        }
    for (double minutes : {1.0, 60.0, 1440.0}) {
        const std::string m = std::to_string(static_cast<int>(minutes));
        benchmark::RegisterBenchmark(("BM_Soak/minutes:" + m).c_str(), soak, p, minutes)
            ->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
        benchmark::RegisterBenchmark(("BM_SynthAlone/minutes:" + m).c_str(), synth_alone, p, minutes)
            ->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
    }
    return run_benchmarks(args);
}
