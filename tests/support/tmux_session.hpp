// A program run in a real terminal for tests: a detached tmux session on a
// private server, keys sent in, the pane read back, the server killed when
// the session object goes. Waits poll with short sleeps up to a deadline.
#pragma once

#include "support/wait_until.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {

class TmuxSession {
public:
    static constexpr std::chrono::milliseconds default_deadline{10000};

    // Runs command (a shell command line) in a cols x rows pane with no tmux
    // status line, so the program sees exactly that size. The pane stays after
    // the command ends, so its last screen and exit status can be read.
    TmuxSession(const std::string& command, int cols, int rows)
    {
        static std::atomic<int> sessions{0};
        socket_ = "edacs-test-" + std::to_string(getpid()) + "-" + std::to_string(sessions++);
        config_ = "/tmp/" + socket_ + ".conf";
        status_ = "/tmp/" + socket_ + ".status";
        std::ofstream(config_) << "set -g status off\n"
                                  "set -g remain-on-exit on\n"
                                  "set -g default-shell /bin/sh\n"
                                  "set -g default-terminal screen\n";
        // tmux does not always learn a dead pane's exit status, so the shell
        // writes it down.
        const std::string wrapped = "sh -c " + quote(command) + "; echo $? > " + quote(status_ + ".new") +
                                    " && mv " + quote(status_ + ".new") + " " + quote(status_);
        started_ = run("-f " + quote(config_) + " new-session -d -s main -x " + std::to_string(cols) +
                       " -y " + std::to_string(rows) + " " + quote(wrapped))
                       .has_value();
    }

    ~TmuxSession()
    {
        run("kill-server");
        std::remove(config_.c_str());
        std::remove(status_.c_str());
    }

    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    bool started() const { return started_; }

    // From now on every byte the pane's program writes is appended to path,
    // escape sequences and all: text shown too briefly to catch on screen.
    void record_output(const std::string& path) { run("pipe-pane -t main -o " + quote("cat >> " + quote(path))); }

    // Text typed as it stands.
    void type(const std::string& text) { run("send-keys -t main -l " + quote(text)); }
    // One key by its tmux name: Enter, BSpace, C-x, C-c, Right, F1, ...
    void key(const std::string& name) { run("send-keys -t main " + name); }
    void resize(int cols, int rows)
    {
        run("resize-window -t main -x " + std::to_string(cols) + " -y " + std::to_string(rows));
    }

    // The visible pane, one string per row, trailing blanks dropped.
    std::vector<std::string> rows() const
    {
        std::vector<std::string> out;
        std::istringstream in(run("capture-pane -p -t main").value_or(""));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    std::string screen() const
    {
        std::string all;
        for (const auto& r : rows()) all += r + "\n";
        return all;
    }
    // Everything the pane has shown, the rows scrolled off the top included.
    std::string scrollback() const { return run("capture-pane -p -S - -t main").value_or(""); }
    // Row y counted from 1; empty when the pane has fewer rows.
    std::string row(int y) const
    {
        const auto r = rows();
        return y >= 1 && y <= static_cast<int>(r.size()) ? r[y - 1] : std::string();
    }

    // True once text appears anywhere in the pane before the deadline.
    bool wait_for(const std::string& text, std::chrono::milliseconds deadline = default_deadline) const
    {
        return wait_until([&] { return screen().find(text) != std::string::npos; }, deadline);
    }
    bool wait_gone(const std::string& text, std::chrono::milliseconds deadline = default_deadline) const
    {
        return wait_until([&] { return screen().find(text) == std::string::npos; }, deadline);
    }
    // The command's exit status once it has ended, nothing at the deadline.
    std::optional<int> wait_exit(std::chrono::milliseconds deadline = default_deadline) const
    {
        std::optional<int> status;
        wait_until([&] {
            std::ifstream in(status_);
            int code = 0;
            if (in >> code) status = code;
            return status.has_value();
        }, deadline);
        return status;
    }

    // Polls done() every 20 ms: a pane read is a tmux call.
    template <class Done>
    static bool wait_until(Done done, std::chrono::milliseconds deadline = default_deadline)
    {
        return test_support::wait_until(done, deadline, std::chrono::milliseconds(20));
    }
    // True once row y reads exactly text (trailing blanks dropped).
    bool wait_row(int y, const std::string& text, std::chrono::milliseconds deadline = default_deadline) const
    {
        return wait_until([&] { return row(y) == text; }, deadline);
    }

    static std::string quote(const std::string& s)
    {
        std::string q = "'";
        for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    }

private:
    // One tmux command on this session's server; its output, nothing on failure.
    std::optional<std::string> run(const std::string& args) const
    {
        const std::string cmd = "env -u TMUX tmux -L " + socket_ + " " + args + " 2>/dev/null";
        std::FILE* p = popen(cmd.c_str(), "r");
        if (!p) return std::nullopt;
        std::string out;
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        return pclose(p) == 0 ? std::optional<std::string>(out) : std::nullopt;
    }

    std::string socket_;
    std::string config_;
    std::string status_;  // file the command's exit status is written to
    bool started_ = false;
};

// The line-discipline flags (icanon, echo, isig) that `stty -a` output in
// `shown` does not report as on: empty when a program gave the terminal back.
inline std::vector<std::string> line_flags_not_restored(const std::string& shown)
{
    std::set<std::string> flags;
    std::istringstream in(shown);
    for (std::string word; in >> word;) flags.insert(word.back() == ';' ? word.substr(0, word.size() - 1) : word);
    std::vector<std::string> missing;
    for (const std::string f : {"icanon", "echo", "isig"})
        if (!flags.count(f) || flags.count("-" + f)) missing.push_back(f);
    return missing;
}

} // namespace test_support
