/*
 * Tunes a radio over a rigctl TCP link from a worker thread, so the caller hands over a frequency
 * without waiting for the network. tuned packs the hertz with a sequence number into one atomic
 * slot, where a newer value replaces an unsent one, and wakes the worker through an eventfd. The
 * worker connects, runs a session of commands, and after a failure sleeps for a growing delay
 * before it tries again. Results come back through the settled sequence number and the outage
 * state, which deliver_last waits on, and through a queue of warnings the caller drains.
 */
#include "scanner/rigctl_client.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace scanner {

namespace {

bool all_digits(std::string_view s)
{
    // all_of is true for an empty range, so emptiness has to be refused separately.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

RigctlAddressOrError bad_address(const std::string& given, const char* why)
{
    return {std::nullopt, "--rigctl \"" + given + "\" " + why +
                              "; give HOST:PORT, such as 127.0.0.1:4532 or [::1]:4532."};
}

std::string mhz_text(std::uint64_t hz)
{
    char buf[32];
    // 851012500 Hz prints as 851.0125: the quotient is 851, and the remainder 12500 divided by 100
    // is 125, padded to four digits.
    std::snprintf(buf, sizeof buf, "%03llu.%04llu", static_cast<unsigned long long>(hz / 1000000),
                  static_cast<unsigned long long>(hz % 1000000 / 100));
    return buf;
}

// A reply goes into a warning: printable characters only, and not too many.
std::string printable(std::string_view s)
{
    std::string out;
    for (char c : s.substr(0, 40)) out += (c >= 0x20 && c < 0x7F) ? c : '?';
    return out;
}

using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point deadline)
{
    // The cast drops fractions, so less than one millisecond left already counts as 0.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

RigctlAddressOrError parse_rigctl_address(const std::string& host_port)
{
    std::string host;
    std::string port;
    if (!host_port.empty() && host_port.front() == '[') {
        auto close = host_port.find(']');
        if (close == std::string::npos) return bad_address(host_port, "has no closing ']'");
        if (close + 1 >= host_port.size() || host_port[close + 1] != ':')
            return bad_address(host_port, "needs \":PORT\" after the ']'");
        host = host_port.substr(1, close - 1);
        // For "[::1]:" close + 2 equals the length, which substr allows; the empty port is then
        // refused by the digit check below.
        port = host_port.substr(close + 2);
        // Brackets hold an IPv6 literal; checking it needs no lookup.
        addrinfo hints{};
        hints.ai_family = AF_INET6;
        hints.ai_flags = AI_NUMERICHOST;
        addrinfo* found = nullptr;
        if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0)
            return bad_address(host_port, "has no IPv6 address inside the brackets");
        freeaddrinfo(found);
    } else {
        // Splitting at the last colon turns "::1:4532" into host "::1", whose remaining colon
        // shows that the brackets are missing.
        auto colon = host_port.rfind(':');
        if (colon == std::string::npos) return bad_address(host_port, "has no port");
        host = host_port.substr(0, colon);
        port = host_port.substr(colon + 1);
        if (host.find(':') != std::string::npos)
            return bad_address(host_port, "needs brackets around an IPv6 address");
        if (host.empty()) return bad_address(host_port, "has no host");
    }
    // The length is checked before stoi runs, so it converts 99999 at most and cannot throw.
    if (!all_digits(port) || port.size() > 5 || std::stoi(port) < 1 || std::stoi(port) > 65535)
        return bad_address(host_port, "needs a port from 1 to 65535");
    return {RigctlAddress{host, port, host_port}, {}};
}

std::optional<std::uint64_t> freq_to_hertz(std::string_view freq)
{
    if (freq.size() != 8 || freq[3] != '.' || !all_digits(freq.substr(0, 3)) || !all_digits(freq.substr(4)))
        return std::nullopt;
    // 851.0125 accumulates to 8510125, and times 100 that is 851012500 Hz.
    std::uint64_t hz = 0;
    for (char c : freq)
        if (c != '.') hz = hz * 10 + static_cast<std::uint64_t>(c - '0');
    return hz * 100;   // the last digit is 100 Hz
}

// Judges only the first line and ignores bytes after it. With a capacity of 128, 127 bytes without
// a newline are incomplete and worth another read, while 128 are overlong. The answer is a view
// into received, so it is good only while that buffer stays unchanged.
RigctlReply parse_rigctl_reply(std::string_view received, std::size_t capacity)
{
    const auto end = received.find('\n');
    if (end == std::string_view::npos)
        return {received.size() >= capacity ? RigctlReply::Kind::overlong : RigctlReply::Kind::incomplete, {}};
    std::string_view answer = received.substr(0, end);
    while (!answer.empty() && (answer.back() == '\r' || answer.back() == ' ')) answer.remove_suffix(1);
    if (answer == "RPRT 0") return {RigctlReply::Kind::accepted, answer};
    // A report other than exactly "RPRT 0", such as "RPRT -1", is a refusal. A trailing CR is
    // already gone, so "RPRT 0\r" was accepted above.
    if (answer.substr(0, 5) == "RPRT ") return {RigctlReply::Kind::refused, answer};
    return {RigctlReply::Kind::unexpected, answer};
}

RigctlClient::ClientOrError RigctlClient::create(const std::string& host_port, Timing timing, Resolver resolve)
{
    auto parsed = parse_rigctl_address(host_port);
    if (!parsed.address) return {nullptr, parsed.error};
    // Opened before the object exists, so a failure can be returned as text; from the constructor
    // on, the client owns the descriptor and its destructor closes it.
    int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0)
        return {nullptr, std::string("--rigctl cannot start: ") + std::strerror(errno) + "."};
    if (!resolve) resolve = ::getaddrinfo;
    return {std::unique_ptr<RigctlClient>(new RigctlClient(*parsed.address, timing, wake, std::move(resolve))), {}};
}

RigctlClient::RigctlClient(RigctlAddress address, Timing timing, int wake_fd, Resolver resolve)
    : address_(std::move(address)),
      timing_(timing),
      resolve_(std::move(resolve)),
      wake_fd_(wake_fd),
      retry_ms_(timing.first_retry_ms)
{
    warnings_.reserve(8);
    // Started in the constructor body, when the members are initialised, because run uses them at
    // once.
    worker_ = std::thread([this] { run(); });
}

RigctlClient::~RigctlClient()
{
    // stop_ must be set before the eventfd is written: a worker woken earlier could find it false,
    // go back to waiting and leave join stuck. The eventfd is closed only after join, since the
    // worker polls it until then.
    stop_.store(true);
    std::uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
    worker_.join();
    close(wake_fd_);
}

void RigctlClient::tuned(const std::string& freq)
{
    auto hz = freq_to_hertz(freq);
    if (!hz) {
        warn("rigctl cannot tune \"" + printable(freq) + "\": a frequency must be ddd.dddd in MHz.");
        return;
    }
    // The store comes before the wake-up, so a worker that wakes finds the value. Of several quick
    // tunes only the newest may reach the radio, because each store overwrites what was not yet
    // picked up.
    pending_.store(pack(++handed_seq_, *hz));
    std::uint64_t one = 1;
    // Non-blocking; a full counter still wakes the thread.
    (void)!write(wake_fd_, &one, sizeof one);
}

// Waits until the frequency handed over last is settled, and returns an empty string if the radio
// took it or a sentence saying why it may not have. The sequence number is read on entry, so call
// this after the last tuned.
std::string RigctlClient::deliver_last(std::chrono::milliseconds limit)
{
    const std::uint64_t wanted = handed_seq_;
    if (wanted == 0) return {};
    const auto deadline = Clock::now() + limit;
    std::unique_lock lock(state_mutex_);
    // An outage whose next attempt lies beyond the deadline cannot deliver in time.
    state_cv_.wait_until(lock, deadline,
                         [&] { return settled_seq_ >= wanted || (outage_ && next_attempt_ > deadline); });
    if (settled_seq_ >= wanted && last_taken_) return {};
    std::string why = settled_seq_ >= wanted ? "it did not take it"
                      : outage_              ? outage_reason_
                                             : "it did not answer within " + std::to_string(limit.count()) + " ms";
    return "rigctl " + address_.text + " may not be on the last frequency at the end (" + why + ").";
}

void RigctlClient::drain_warnings(std::vector<std::string>& out)
{
    // The flag spares a caller that polls often the mutex while nothing is queued. warn sets it
    // and this method clears it under the same lock, so a warning queued meanwhile keeps its flag.
    if (!have_warnings_.load()) return;
    std::lock_guard lock(warnings_mutex_);
    for (auto& w : warnings_) out.push_back(std::move(w));
    warnings_.clear();
    have_warnings_.store(false);
}

void RigctlClient::warn(std::string text)
{
    std::lock_guard lock(warnings_mutex_);
    warnings_.push_back(std::move(text));
    have_warnings_.store(true);
}

// A timeout below 0 waits without end. A new frequency cuts the wait short
// only when woken_by_tune is set.
RigctlClient::Wait RigctlClient::wait_for(int fd, short events, int timeout_ms, bool woken_by_tune)
{
    // Fixed once, so a signal or a wake-up that does not end the wait cannot stretch the timeout.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Checked before polling too, because an earlier wait may already have read the wake-up
        // that came with the stop.
        if (stop_.load()) return Wait::stop;
        // A negative fd is skipped by poll, which makes this a plain sleep.
        std::array<pollfd, 2> fds{{{fd, events, 0}, {wake_fd_, POLLIN, 0}}};
        int n = poll(fds.data(), fds.size(), timeout_ms < 0 ? -1 : ms_left(deadline));
        if (n < 0 && errno != EINTR) return Wait::timeout;
        if (fds[1].revents & POLLIN) {
            // Reading resets the counter; otherwise the next poll would return at once. A
            // frequency is not lost by this, as it stays in pending_.
            std::uint64_t count;
            (void)!read(wake_fd_, &count, sizeof count);
            if (stop_.load()) return Wait::stop;
            if (woken_by_tune) return Wait::woken;
        }
        // Error and hang-up events count as ready as well, so the caller's next socket call brings
        // out the actual error.
        if (fds[0].revents) return Wait::ready;
        if (n == 0 || (timeout_ms >= 0 && ms_left(deadline) == 0)) return Wait::timeout;
    }
}

void RigctlClient::sleep_ms(int ms)
{
    // Going through wait_for lets the destructor end a long retry delay at once.
    wait_for(-1, 0, ms);
}

namespace {

// A name lookup can take as long as the resolver likes; it runs on a thread
// of its own so that stopping never waits for it. Whoever finishes last
// frees the answer.
struct Lookup {
    std::mutex mutex;
    // Owned here until the worker takes it and leaves null; the destructor frees an answer that
    // was never taken.
    addrinfo* list = nullptr;
    int rc = 0;
    bool done = false;
    bool abandoned = false;
    // Makes the end of the lookup something poll can wait for alongside wake_fd_.
    int ready_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ~Lookup()
    {
        if (list) freeaddrinfo(list);
        if (ready_fd >= 0) close(ready_fd);
    }
};

} // namespace

int RigctlClient::connect_once(std::string& reason)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // A numeric host needs no lookup and is resolved on this thread. Only EAI_NONAME, the result
    // for text that is not an address, leads to the lookup thread.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(address_.host.c_str(), address_.port.c_str(), &hints, &list);
    if (rc == EAI_NONAME) {
        auto lookup = std::make_shared<Lookup>();
        if (lookup->ready_fd < 0) {
            reason = std::strerror(errno);
            return -1;
        }
        // The lambda holds copies and a share of the Lookup, never this, because the detached
        // thread may outlive the client.
        std::thread([lookup, resolve = resolve_, host = address_.host, port = address_.port] {
            addrinfo h{};
            h.ai_family = AF_UNSPEC;
            h.ai_socktype = SOCK_STREAM;
            addrinfo* found = nullptr;
            const int r = resolve(host.c_str(), port.c_str(), &h, &found);
            std::lock_guard lock(lookup->mutex);
            lookup->rc = r;
            lookup->list = found;
            lookup->done = true;
            std::uint64_t one = 1;
            (void)!write(lookup->ready_fd, &one, sizeof one);
        }).detach();
        if (wait_for(lookup->ready_fd, POLLIN, -1) == Wait::stop) {
            std::lock_guard lock(lookup->mutex);
            lookup->abandoned = true;
            reason = "stopped";
            return -1;
        }
        std::lock_guard lock(lookup->mutex);
        rc = lookup->rc;
        list = lookup->list;
        // Leaving null behind keeps ~Lookup from freeing the list, which is walked below and freed
        // at the end of this method.
        lookup->list = nullptr;
    }
    if (rc != 0) {
        reason = gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    for (addrinfo* ai = list; ai && fd < 0 && !stop_.load(); ai = ai->ai_next) {
        fd = socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            reason = std::strerror(errno);
            continue;
        }
        int err = 0;
        if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            err = errno;
            if (err == EINPROGRESS) {
                // Each address gets the full timeout, so a name with three silent addresses can
                // take three times connect_timeout_ms.
                Wait w = wait_for(fd, POLLOUT, timing_.connect_timeout_ms);
                socklen_t len = sizeof err;
                // Writable means only that the attempt has ended; SO_ERROR tells how, with 0 for
                // connected.
                if (w == Wait::ready) getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                else err = w == Wait::timeout ? ETIMEDOUT : ECANCELED;
            }
        }
        if (err != 0) {
            reason = std::strerror(err);
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(list);
    if (fd >= 0) {
        int on = 1;   // one short line per tune: send it now
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return fd;
}

// Sends one command line and reads the first line of its answer.
RigctlClient::Outcome RigctlClient::command(int fd, const char* line, int len, RigctlReply& got,
                                            std::string& reason)
{
    // One deadline covers both the sending and the answer, so a slow send leaves less time for the
    // reply.
    auto deadline = Clock::now() + std::chrono::milliseconds(timing_.reply_timeout_ms);
    for (int sent = 0; sent < len;) {
        // MSG_NOSIGNAL makes a vanished peer an EPIPE error here instead of a SIGPIPE that could
        // end the program.
        ssize_t n = send(fd, line + sent, static_cast<size_t>(len - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<int>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            Wait w = wait_for(fd, POLLOUT, ms_left(deadline));
            if (w != Wait::ready) {
                reason = w == Wait::stop ? "stopped" : "it took no data";
                return Outcome::failed;
            }
        } else {
            reason = std::strerror(errno);
            return Outcome::failed;
        }
    }

    // A member rather than a local, so the caller can still read got.answer after the return; the
    // next command overwrites it.
    std::array<char, 128>& reply = reply_;   // got.answer points into it
    std::size_t have = 0;
    for (;;) {
        // There is always room left here, since a full buffer without a newline has already
        // returned as overlong. With no room, recv would return 0 and look like a closed
        // connection.
        ssize_t n = recv(fd, reply.data() + have, reply.size() - have, 0);
        if (n == 0) {
            reason = "it closed the connection";
            return Outcome::failed;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            reason = std::strerror(errno);
            return Outcome::failed;
        }
        if (n > 0) have += static_cast<std::size_t>(n);
        got = parse_rigctl_reply(std::string_view(reply.data(), have), reply.size());
        if (got.kind == RigctlReply::Kind::overlong) {
            reason = "its answer had no line end";
            return Outcome::failed;
        }
        // An unexpected answer also returns as refused; callers tell the two apart by got.kind.
        if (got.kind != RigctlReply::Kind::incomplete)
            return got.kind == RigctlReply::Kind::accepted ? Outcome::accepted : Outcome::refused;
        // Waits only once the socket has run dry; after a partial line it reads again straight
        // away.
        if (n < 0) {
            Wait w = wait_for(fd, POLLIN, ms_left(deadline));
            if (w != Wait::ready) {
                reason = w == Wait::stop ? "stopped"
                                         : "it did not answer within " +
                                               std::to_string(timing_.reply_timeout_ms) + " ms";
                return Outcome::failed;
            }
        }
    }
}

// Sends one tune. A refusal or a strange answer is warned, and the link kept.
RigctlClient::Outcome RigctlClient::tune_once(int fd, std::uint64_t packed, std::string& reason)
{
    const std::uint64_t hz = hz_of(packed);
    char line[32];
    int len = std::snprintf(line, sizeof line, "F %llu\n", static_cast<unsigned long long>(hz));
    RigctlReply got;
    const Outcome outcome = command(fd, line, len, got, reason);
    if (outcome == Outcome::failed) return outcome;
    if (got.kind == RigctlReply::Kind::accepted) {
        acknowledged_hz_.store(hz);
        answered();
    } else if (got.kind == RigctlReply::Kind::refused) {
        warn("rigctl " + address_.text + " refused " + mhz_text(hz) + " MHz (" + printable(got.answer) +
             "); check that the radio can tune there.");
        // Even a refusal proves that a rigctl server is talking, so it ends an outage; the strange
        // answer below does not.
        answered();
    } else {
        warn("rigctl " + address_.text + " answered \"" + printable(got.answer) +
             "\" to a tune; check that it is a rigctl server.");
    }
    // A refused or strange answer settles the frequency too, so deliver_last stops waiting for it
    // and reports that it was not taken.
    settle(packed, got.kind == RigctlReply::Kind::accepted);
    return outcome;
}

// With nothing to tune yet, asks the frequency: a rigctl server answers a
// number (or a report), and only that shows the link is good.
RigctlClient::Outcome RigctlClient::probe(int fd, std::string& reason)
{
    RigctlReply got;
    const Outcome outcome = command(fd, "f\n", 2, got, reason);
    if (outcome == Outcome::failed) return outcome;
    const std::string_view a = got.answer;
    // The reply parser knows only reports, so a bare 851012500 arrives as unexpected and is
    // recognised here by its characters.
    const bool number = !a.empty() && std::all_of(a.begin(), a.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
    if (number || got.kind != RigctlReply::Kind::unexpected) {
        answered();
        return Outcome::accepted;
    }
    // Unlike a strange answer to a tune, this gives up the connection, and run counts it as a
    // failed attempt.
    reason = "it answered \"" + printable(a) + "\" to a frequency query";
    return Outcome::failed;
}

void RigctlClient::settle(std::uint64_t packed, bool taken)
{
    std::lock_guard lock(state_mutex_);
    // An older number never replaces a newer one. An equal one passes, so resending the same
    // frequency after a reconnect updates last_taken_.
    if (seq_of(packed) >= settled_seq_) {
        settled_seq_ = seq_of(packed);
        last_taken_ = taken;
    }
    state_cv_.notify_all();
}

// Closes an open outage and puts the retry delay back to its first value. in_outage_,
// failed_attempts_ and retry_ms_ are used by the worker alone and need no lock; outage_ is the
// copy deliver_last reads, hence the mutex.
void RigctlClient::answered()
{
    if (in_outage_)
        warn("rigctl " + address_.text + " answers again" +
             (failed_attempts_ == 0   ? std::string(".")
              : failed_attempts_ == 1 ? std::string(" after 1 failed attempt.")
                                      : " after " + std::to_string(failed_attempts_) + " failed attempts."));
    in_outage_ = false;
    failed_attempts_ = 0;
    retry_ms_ = timing_.first_retry_ms;
    std::lock_guard lock(state_mutex_);
    outage_ = false;
    state_cv_.notify_all();
}

void RigctlClient::attempt_failed(const std::string& reason, bool connected, bool had_answered)
{
    // A link that answered and then broke starts an outage; the attempts come after.
    if (!had_answered) ++failed_attempts_;
    // Only the first failure of an outage warns; later ones just update the count, the reason and
    // the next attempt time.
    if (!in_outage_) {
        in_outage_ = true;
        if (had_answered)
            warn("rigctl " + address_.text + " connection lost (" + reason + "); reconnecting in the background.");
        else if (connected)
            warn("rigctl " + address_.text + " connected but did not answer (" + reason +
                 "); check that it is a rigctl server, retrying in the background.");
        else
            warn("rigctl " + address_.text + " cannot be reached (" + reason +
                 "); start rigctld, gqrx or SDR++ there, retrying in the background.");
    }
    std::lock_guard lock(state_mutex_);
    outage_ = true;
    outage_reason_ = reason;
    // run doubles retry_ms_ only after its sleep, so this is the delay about to be slept and
    // deliver_last can judge whether another attempt fits its limit.
    next_attempt_ = Clock::now() + std::chrono::milliseconds(retry_ms_);
    state_cv_.notify_all();
}

// Waits for a new frequency while watching for the server going away.
bool RigctlClient::watch_idle(int fd, std::string& reason)
{
    // Returns true for a new frequency and also for a stop, which session tells apart by checking
    // stop_; false means the connection is gone.
    while (pending_.load() == 0) {
        Wait w = wait_for(fd, POLLIN | POLLRDHUP, -1, true);
        if (w == Wait::stop) return true;
        // The wake-up may belong to a frequency already taken, so pending_ is looked at again.
        if (w == Wait::woken) continue;
        std::array<char, 64> junk;
        // Unasked bytes are read and dropped. Left in the socket, they would make poll return at
        // once and be taken for the answer to the next command.
        ssize_t n = recv(fd, junk.data(), junk.size(), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            reason = n == 0 ? "it closed the connection" : std::strerror(errno);
            return false;
        }
    }
    return true;
}

// One connection: first the newest frequency (or, after a reconnect, the one
// the radio should be on, or else a probe), then each new one. True when the
// peer answered a command on it.
bool RigctlClient::session(int fd, std::uint64_t& current, std::string& reason)
{
    bool had_answer = false;
    // The exchange takes the value and empties the slot in one step, so a tune arriving at that
    // moment is either taken now or kept for the next round.
    std::uint64_t p = pending_.exchange(0);
    if (p == 0) p = current;
    for (;;) {
        Outcome outcome;
        if (p != 0) {
            // Set before sending, so the next connection starts with this frequency even if the
            // link breaks during the command.
            current = p;
            outcome = tune_once(fd, p, reason);
        } else {
            outcome = probe(fd, reason);
        }
        if (outcome == Outcome::failed) {
            // Resend it unless a newer one came.
            if (p != 0) {
                // Comparing and storing in one step keeps a tune that lands in between from being
                // overwritten.
                std::uint64_t none = 0;
                pending_.compare_exchange_strong(none, p);
            }
            return had_answer;
        }
        had_answer = true;
        do {
            if (!watch_idle(fd, reason)) return had_answer;
            if (stop_.load()) return had_answer;
            p = pending_.exchange(0);
        } while (p == 0);
    }
}

void RigctlClient::run()
{
    std::uint64_t current = 0;   // packed frequency the radio should be on
    while (!stop_.load()) {
        std::string reason;
        const int fd = connect_once(reason);
        bool had_answer = false;
        if (fd >= 0) {
            // Says only that TCP connected; whether the peer answers commands shows in session.
            connected_.store(true);
            had_answer = session(fd, current, reason);
            close(fd);
            connected_.store(false);
        }
        // A stop also ends a session or a connect early, and must not be warned about as an
        // outage.
        if (stop_.load()) break;
        attempt_failed(reason, fd >= 0, had_answer);
        sleep_ms(retry_ms_);
        // With a first delay of 500 and a limit of 3000, the sleeps run 500, 1000, 2000, 3000,
        // 3000, until answered starts them over.
        retry_ms_ = std::min(retry_ms_ * 2, timing_.max_retry_ms);
    }
}

} // namespace scanner
