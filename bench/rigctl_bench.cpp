// What tuned() costs the decoding path, with the radio absent (an address
// nobody answers), refusing (a closed loopback port), and present (a loopback
// server answering RPRT 0 to every tune).
#include "scanner/rigctl_client.hpp"
#include "tests/support/network.hpp"

#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

// Answers every line with RPRT 0 until stopped.
class AnsweringRig {
public:
    AnsweringRig()
    {
        listener_ = test_support::listen_loopback(port, 1);
        thread_ = std::thread([this] { serve(); });
    }
    ~AnsweringRig()
    {
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    std::atomic<long> answered{0};
    int port = 0;

private:
    bool ready(int fd)
    {
        pollfd p{fd, POLLIN, 0};
        while (!stop_)
            if (poll(&p, 1, 50) == 1) return true;
        return false;
    }
    void serve()
    {
        if (!ready(listener_)) return;
        int conn = accept(listener_, nullptr, nullptr);
        char buf[4096];
        while (ready(conn)) {
            ssize_t n = recv(conn, buf, sizeof buf, 0);
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i)
                if (buf[i] == '\n') {
                    send(conn, "RPRT 0\n", 7, MSG_NOSIGNAL);
                    ++answered;
                }
        }
        close(conn);
    }
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void tune_loop(benchmark::State& state, scanner::RigctlClient& client)
{
    const std::string freqs[2] = {"851.0125", "810.0000"};
    std::size_t i = 0;
    for (auto _ : state) {
        client.tuned(freqs[i]);
        i ^= 1;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_TunedRadioAbsent(benchmark::State& state)
{
    // TEST-NET-1: never routed, so the connect hangs or fails, never answers.
    auto made = scanner::RigctlClient::create("192.0.2.1:4532");
    tune_loop(state, *made.client);
}

void BM_TunedRadioRefusing(benchmark::State& state)
{
    auto made = scanner::RigctlClient::create("127.0.0.1:" + std::to_string(test_support::free_port()));
    tune_loop(state, *made.client);
}

void BM_TunedRadioPresent(benchmark::State& state)
{
    AnsweringRig rig;
    auto made = scanner::RigctlClient::create("127.0.0.1:" + std::to_string(rig.port));
    while (!made.client->connected()) std::this_thread::yield();
    tune_loop(state, *made.client);
    made.client.reset();
    state.counters["answered"] = static_cast<double>(rig.answered.load());
}

} // namespace

BENCHMARK(BM_TunedRadioAbsent);
BENCHMARK(BM_TunedRadioRefusing);
BENCHMARK(BM_TunedRadioPresent);
BENCHMARK_MAIN();
