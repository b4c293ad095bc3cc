/*
 * Hands finished calls to an outside command, one at a time, on a worker thread. event() queues a
 * call under mutex_ and wakes run(), which moves it out and passes it to run_one() with the lock
 * released, so a slow command does not hold up event(). The queue, the counters, the warnings and
 * the stop state share mutex_, which is not recursive. finish() sets the stop state and joins the
 * thread; after that nothing takes from the queue.
 */
#include "upload/call_hook.hpp"

#include "upload/finished_call.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace upload {

using Clock = std::chrono::steady_clock;

// Splits at whitespace alone and gives quotes no meaning: send --site "a b" becomes four words,
// the last two being "a and b".
std::vector<std::string> CallHook::split(const std::string& command, std::string& error)
{
    std::vector<std::string> argv;
    std::istringstream in(command);
    for (std::string word; in >> word;) argv.push_back(word);
    if (argv.empty()) error = "--on-call needs a command, such as --on-call \"/usr/local/bin/send-call --site north\".";
    return argv;
}

CallHook::CallHook(std::vector<std::string> argv) : argv_(std::move(argv))
{
    thread_ = std::thread([this] { run(); });
}

// With the deadline already reached, calls still queued are counted as lost, not run; after an
// earlier finish() this does nothing.
CallHook::~CallHook() { finish(Clock::now()); }

void CallHook::event(const site::SiteEvent& e)
{
    auto call = FinishedCall::from_event(e);
    if (!call) return;
    {
        std::lock_guard lock(mutex_);
        // A full queue refuses the new call and keeps the older ones, so with 1000 waiting the
        // next only raises lost_.
        if (calls_.size() >= queue_bound) {
            ++lost_;
            return;
        }
        calls_.push_back(std::move(*call));
    }
    wake_.notify_one();
}

std::string CallHook::finish(Clock::time_point deadline)
{
    if (!thread_.joinable()) return {};
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        deadline_ = deadline;
    }
    wake_.notify_one();
    thread_.join();
    return {};
}

std::vector<std::string> CallHook::take_warnings()
{
    std::lock_guard lock(mutex_);
    return std::exchange(warnings_, {});
}

std::uint64_t CallHook::failures() const
{
    std::lock_guard lock(mutex_);
    return failures_;
}

std::uint64_t CallHook::lost() const
{
    std::lock_guard lock(mutex_);
    return lost_;
}

void CallHook::warn(std::string text)
{
    std::lock_guard lock(mutex_);
    warnings_.push_back(std::move(text));
}

void CallHook::run()
{
    for (;;) {
        FinishedCall call;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !calls_.empty(); });
            // The wait ends with an empty queue only when stopping. While calls remain, a stop
            // goes on to the deadline test, which is made only between commands.
            if (calls_.empty()) return;
            if (stopping_ && Clock::now() >= deadline_) {
                lost_ += calls_.size();
                calls_.clear();
                return;
            }
            call = std::move(calls_.front());
            calls_.erase(calls_.begin());
        }
        run_one(call);
    }
}

void CallHook::run_one(const FinishedCall& call)
{
    // The call's fields beside its recording, for the command to read.
    const std::string json = std::filesystem::path(call.file).replace_extension(".json").string();
    if (!std::filesystem::exists(json)) {
        std::ofstream out(json);
        out << call.line << '\n';
    }
    // Up to 100 waits of 50 ms, about 5 s; after that the command gets the recording as it stands.
    for (int k = 0; k < 100 && !recording_complete(call.file); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(50));

    std::vector<std::string> args = argv_;
    args.push_back(call.file);
    args.push_back(json);
    std::vector<char*> cargv;
    for (auto& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    int err[2];
    // Close-on-exec keeps both pipe ends out of the command; the copy that adddup2 makes as
    // descriptor 2 stays open there.
    if (::pipe2(err, O_CLOEXEC) != 0) return warn("--on-call cannot start " + argv_[0] + ": no pipe for its errors.");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(err[1]);
    // posix_spawnp returns the error number itself, hence strerror(rc) and not errno. The warning
    // is pushed directly because warn() would lock mutex_ a second time.
    if (rc != 0) {
        ::close(err[0]);
        std::lock_guard lock(mutex_);
        ++failures_;
        warnings_.push_back("--on-call cannot start " + argv_[0] + " (" + std::strerror(rc) + "); the call " + call.file +
                            " was not handed to it.");
        return;
    }
    // Its standard error, read while it runs (a full pipe would hold it up), kept short.
    std::string said;
    const auto until = Clock::now() + time_limit;
    bool timed_out = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) {
            timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd p{err[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000))) <= 0) continue;
        char buf[512];
        const ssize_t n = ::read(err[0], buf, sizeof buf);
        if (n <= 0) break;
        // Bytes past the limit are still read but thrown away, so the pipe keeps emptying; said
        // can reach 399 + 512 = 911 bytes before it stops growing.
        if (said.size() < 400) said.append(buf, static_cast<std::size_t>(n));
    }
    ::close(err[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    for (char& c : said)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    while (!said.empty() && said.back() == ' ') said.pop_back();
    // An exit with status 0 still gives a warning if the command said something, but does not
    // raise failures_.
    const bool failed = timed_out || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    if (!failed && said.empty()) return;
    std::string text = "--on-call " + argv_[0] + " for " + call.file;
    if (timed_out) text += " ran longer than " + std::to_string(time_limit.count()) + " s and was ended";
    else if (WIFSIGNALED(status)) text += " was killed by signal " + std::to_string(WTERMSIG(status));
    else text += " ended with status " + std::to_string(WEXITSTATUS(status));
    if (!said.empty()) text += ", saying: " + said.substr(0, 300);
    text += ".";
    std::lock_guard lock(mutex_);
    if (failed) ++failures_;
    warnings_.push_back(text);
}

} // namespace upload
