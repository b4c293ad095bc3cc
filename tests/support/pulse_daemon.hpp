// A PulseAudio daemon of the test's own: user mode, its own runtime folder
// and socket, one null sink whose monitor a test records with parec. It
// goes away by itself when idle, should the test not stop it.
#pragma once

#include "e2e/e2e_support.hpp"
#include "support/wait_until.hpp"

#include <memory>
#include <string>

namespace pulse {

struct Daemon {
    std::string dir;
    std::string sink = "edacs_test";
    std::unique_ptr<test_support::BackgroundProgram> process;

    explicit Daemon(const std::string& folder) : dir(folder)
    {
        std::filesystem::create_directories(dir + "/run");
        test_support::write_file(dir + "/default.pa", "load-module module-native-protocol-unix auth-anonymous=1 socket=" + dir +
                                                 "/native\nload-module module-null-sink sink_name=" + sink +
                                                 " rate=16000 channels=1\nset-default-sink " + sink + "\n");
        process = std::make_unique<test_support::BackgroundProgram>(
            "exec env HOME=" + dir + " XDG_RUNTIME_DIR=" + dir + "/run PULSE_RUNTIME_PATH=" + dir +
            "/run PULSE_STATE_PATH=" + dir + "/state pulseaudio -n --daemonize=no --use-pid-file=no --exit-idle-time=20 "
            "--disable-shm=yes -F " + dir + "/default.pa --log-target=file:" + dir + "/daemon.log");
    }
    // What a client needs in its environment to reach this daemon.
    std::string env() const { return "PULSE_SERVER=unix:" + dir + "/native "; }
    bool ready() const
    {
        return test_support::wait_until([&] { return test_support::run_shell(env() + "pactl info >/dev/null 2>&1") == 0; }, std::chrono::seconds(10));
    }
    int recorders() const
    {
        if (test_support::run_shell(env() + "pactl list short source-outputs >" + dir + "/outputs.txt 2>/dev/null") != 0) return -1;
        return static_cast<int>(test_support::lines_of(test_support::read_file(dir + "/outputs.txt")).size());
    }
};

} // namespace pulse
