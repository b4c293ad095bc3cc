// How late a blocked thread wakes on this machine, and what that lateness
// does to decoding when the live serial slicer stamps its edges.
//
//   wakeup_jitter_bench [--samples=N] [--minutes=M] [--fifo]
//
// The slicer thread sleeps in TIOCMIWAIT and reads the clock once it runs
// again, so every stamp is late by the time from the line change to the
// thread running. The kernel wakes it through a wait queue, as it wakes a
// reader of an eventfd; this program measures that wake-up: a second thread
// writes the eventfd at random spacing (100 us .. 1 ms), the blocked reader
// notes the clock, and the difference is one sample. It is a lower bound:
// the interrupt's own latency and any USB adapter's delay come on top.
// --fifo also measures the reader at SCHED_FIFO priority, where allowed.
//
// Then M minutes (default 10) of a busy site go through the decoding chain
// with the edges stamped as the slicer thread would: woken by a change when
// it is waiting, late by a latency drawn from the samples, reading the lines
// as they are by then (so a change during the lateness is lost), and back
// in the wait a few microseconds later. Recall is given against Gaussian
// jitter (edacs-synth --jitter) and a line seen only every millisecond, as a
// full-speed USB adapter reports it at best.
#include "bench/recall.hpp"
#include "decode/decoder_chain.hpp"
#include "tools/synth/call_source.hpp"
#include "tools/synth/generator.hpp"
#include "tools/synth/record_encoder.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr double ticks_per_us = 1.193182;
constexpr double bit_ticks = 124.27127325364066;

std::int64_t now_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void sleep_ns(std::int64_t ns)
{
    timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
}

// Wake-up latencies in microseconds, or empty when the priority was refused.
std::vector<double> measure_wakeups(std::size_t count, bool fifo)
{
    const int efd = eventfd(0, EFD_CLOEXEC);
    std::vector<double> samples(count);
    std::atomic<std::int64_t> sent_at{0};
    std::atomic<std::size_t> done{0};
    std::atomic<bool> refused{false};
    std::thread reader([&] {
        if (fifo) {
            sched_param p{};
            p.sched_priority = 10;
            if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) != 0) {
                refused = true;
                done = count;
                return;
            }
        }
        for (std::size_t k = 0; k < count; ++k) {
            std::uint64_t v = 0;
            if (read(efd, &v, sizeof v) != sizeof v)
                break;
            const std::int64_t woke = now_ns();
            samples[k] = static_cast<double>(woke - sent_at.load(std::memory_order_acquire)) * 1e-3;
            done.store(k + 1, std::memory_order_release);
        }
    });
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<std::int64_t> spacing(100'000, 1'000'000);
    for (std::size_t k = 0; k < count && !refused; ++k) {
        sleep_ns(spacing(rng));
        while (done.load(std::memory_order_acquire) < k)
            sleep_ns(20'000);
        if (refused)
            break;
        sent_at.store(now_ns(), std::memory_order_release);
        const std::uint64_t one = 1;
        if (write(efd, &one, sizeof one) != sizeof one)
            break;
    }
    reader.join();
    close(efd);
    if (refused)
        samples.clear();
    return samples;
}

struct Summary {
    double median, p99, p999, max, sigma;  // microseconds
    double core_sigma;  // from the interquartile range: the spread without the rare long delays
};

Summary summarise(std::vector<double> s)
{
    std::sort(s.begin(), s.end());
    auto at = [&](double q) { return s[std::min(s.size() - 1, static_cast<std::size_t>(q * static_cast<double>(s.size())))]; };
    double mean = 0, var = 0;
    for (double x : s) mean += x;
    mean /= static_cast<double>(s.size());
    for (double x : s) var += (x - mean) * (x - mean);
    return {at(0.5), at(0.99), at(0.999), s.back(), std::sqrt(var / static_cast<double>(s.size())),
            (at(0.75) - at(0.25)) / 1.349};
}

void print_summary(const char* title, const std::vector<double>& samples)
{
    const Summary m = summarise(samples);
    const double late = std::count_if(samples.begin(), samples.end(),
                                      [&](double x) { return (x - m.median) * ticks_per_us > bit_ticks / 2; });
    std::printf("%s, %zu wake-ups:\n", title, samples.size());
    std::printf("          median    p99   p99.9     max   std dev  IQR sigma\n");
    std::printf("  us    %8.1f %6.1f %7.1f %7.1f %9.1f %10.1f\n", m.median, m.p99, m.p999, m.max, m.sigma, m.core_sigma);
    std::printf("  ticks %8.0f %6.0f %7.0f %7.0f %9.1f %10.1f   (one bit = 124 ticks)\n", m.median * ticks_per_us,
                m.p99 * ticks_per_us, m.p999 * ticks_per_us, m.max * ticks_per_us, m.sigma * ticks_per_us,
                m.core_sigma * ticks_per_us);
    std::printf("  later than the median by over half a bit (62 ticks): %.4f %%\n\n",
                100.0 * late / static_cast<double>(samples.size()));
}


// How the slicer's edges reach the records: takes the true edges in order
// and emits the stamped ones.
using Stamper = std::function<void(const synth::Edge&, const std::function<void(const synth::Edge&)>&)>;

void run_recall(const char* label, double minutes, double jitter_ticks, const Stamper& stamp)
{
    synth::BusySite site(25, minutes, 3);
    synth::LineOptions line;
    line.jitter_ticks = jitter_ticks;
    Recall rec;
    synth::Generator gen(site.site(), site, line, &rec);
    synth::RecordEncoder enc;
    decode::DecoderChain chain(rec);
    std::uint64_t records = 0, edges = 0;
    const auto emit = [&](const synth::Edge& e) {
        chain.clock.proc_edge(enc.record(e));
        ++records;
    };
    for (synth::Edge e; gen.next(e); ++edges)
        stamp ? stamp(e, emit) : emit(e);
    const double sent = static_cast<double>(rec.sent_count - 3);  // the last three wait for syncs that never come
    std::printf("  %-48s recall %7.3f %%  false %4llu  edges lost %6.3f %%\n", label,
                100.0 * static_cast<double>(rec.matched) / sent, static_cast<unsigned long long>(rec.wrong),
                100.0 * (1.0 - static_cast<double>(records) / static_cast<double>(edges)));
}

// The slicer thread: woken by a change only while it waits, stamps the
// time it runs, reads the lines as they are then, delivers a record when
// they differ from the last ones delivered, and waits again `service` later.
class SlicerThread {
public:
    SlicerThread(std::vector<double> latencies_us, double scale, double service_us)
        : lat_(std::move(latencies_us)), scale_(scale), service_(service_us * ticks_per_us) {}

    void operator()(const synth::Edge& e, const std::function<void(const synth::Edge&)>& emit)
    {
        // The thread is awake and the change is due before it reads the lines:
        // it is folded into that read. Edges arrive in order, so settle the
        // wake-up in hand first when this edge comes after its read.
        if (awake_ && e.time_ticks > read_at_)
            settle(emit);
        line_ = e.level;
        if (awake_ || e.time_ticks < ready_at_)
            return;  // not waiting: only the read after a later wake-up sees it
        awake_ = true;
        read_at_ = e.time_ticks + draw() * ticks_per_us;
    }

private:
    void settle(const std::function<void(const synth::Edge&)>& emit)
    {
        awake_ = false;
        if (line_ != delivered_) {
            delivered_ = line_;
            emit({read_at_, line_});
        }
        ready_at_ = read_at_ + service_;
    }
    double draw() { return scale_ * lat_[std::uniform_int_distribution<std::size_t>(0, lat_.size() - 1)(rng_)]; }

    std::vector<double> lat_;
    double scale_, service_;
    std::mt19937_64 rng_{11};
    bool awake_ = false;
    double read_at_ = 0, ready_at_ = 0;
    int line_ = 0, delivered_ = 0;
};

// The lines seen only at every poll of `period_us`, as an adapter that
// reports modem status once per USB frame shows them.
class Polled {
public:
    explicit Polled(double period_us) : period_(period_us * ticks_per_us), next_(period_) {}
    void operator()(const synth::Edge& e, const std::function<void(const synth::Edge&)>& emit)
    {
        for (; next_ <= e.time_ticks; next_ += period_)
            if (line_ != delivered_) {
                delivered_ = line_;
                emit({next_, line_});
            }
        line_ = e.level;
    }

private:
    double period_, next_;
    int line_ = 0, delivered_ = 0;
};

} // namespace

int main(int argc, char** argv)
{
    std::size_t count = 100000;
    double minutes = 10.0;
    bool fifo = false;
    for (int k = 1; k < argc; ++k) {
        if (std::strncmp(argv[k], "--samples=", 10) == 0)
            count = static_cast<std::size_t>(std::atol(argv[k] + 10));
        else if (std::strncmp(argv[k], "--minutes=", 10) == 0)
            minutes = std::atof(argv[k] + 10);
        else if (std::strcmp(argv[k], "--fifo") == 0)
            fifo = true;
        else {
            std::fprintf(stderr, "wakeup_jitter_bench: unknown argument %s; use --samples=N, --minutes=M, --fifo.\n", argv[k]);
            return 1;
        }
    }
    if (count < 1000 || !(minutes > 0.0)) {
        std::fprintf(stderr, "wakeup_jitter_bench: give at least 1000 samples and a length above 0 minutes.\n");
        return 1;
    }

    const std::vector<double> normal = measure_wakeups(count, false);
    print_summary("Blocked thread woken through an eventfd, normal scheduling", normal);
    std::vector<double> realtime;
    if (fifo) {
        realtime = measure_wakeups(count, true);
        if (realtime.empty())
            std::printf("SCHED_FIFO was refused here (needs CAP_SYS_NICE or an rtprio limit).\n\n");
        else
            print_summary("The same at SCHED_FIFO priority 10", realtime);
    }

    // The slicer thread's loop body (two ioctls, the models, the ring) before it waits again.
    constexpr double service_us = 5.0;
    const Summary m = summarise(normal);
    std::printf("%g minutes of a busy 25-channel site through the decoding chain:\n", minutes);
    run_recall("exact edges", minutes, 0.0, {});
    char label[80];
    std::snprintf(label, sizeof label, "Gaussian jitter %.1f ticks (measured IQR sigma)", m.core_sigma * ticks_per_us);
    run_recall(label, minutes, m.core_sigma * ticks_per_us, {});
    std::snprintf(label, sizeof label, "Gaussian jitter %.1f ticks (measured std dev)", m.sigma * ticks_per_us);
    run_recall(label, minutes, m.sigma * ticks_per_us, {});
    for (double sigma : {10.0, 20.0, 30.0, 40.0}) {
        std::snprintf(label, sizeof label, "Gaussian jitter %.0f ticks", sigma);
        run_recall(label, minutes, sigma, {});
    }
    for (double scale : {1.0, 3.0, 10.0}) {
        std::snprintf(label, sizeof label, "slicer thread, measured latencies x%.0f", scale);
        run_recall(label, minutes, 0.0, SlicerThread(normal, scale, service_us));
    }
    if (!realtime.empty())
        run_recall("slicer thread, SCHED_FIFO latencies", minutes, 0.0, SlicerThread(realtime, 1.0, service_us));
    for (double period : {1000.0, 125.0}) {
        std::snprintf(label, sizeof label, "lines seen every %.0f us", period);
        run_recall(label, minutes, 0.0, Polled(period));
    }
    return 0;
}
