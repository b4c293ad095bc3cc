#include "web/http_server.hpp"

#include "encode/audio_format.hpp"
#include "monitor/json_fields.hpp"
#include "web/metrics.hpp"

#include <httplib.h>
#include <netdb.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <list>
#include <mutex>
#include <thread>

namespace web {

extern const std::string_view page_html;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto write_timeout = std::chrono::seconds(2);
constexpr auto keep_alive_every = std::chrono::seconds(15);
constexpr std::size_t stream_backlog = 4096;   // updates a slow SSE client may fall behind before it is dropped
constexpr std::size_t stream_backlog_bytes = 1 << 20;
constexpr int stream_send_buffer = 32 * 1024;  // so a page that stops reading is found in seconds, not minutes
constexpr auto stream_stall_limit = std::chrono::seconds(5);   // a stream that stays full this long is dropped

// When the connection a worker serves was accepted; the request deadline counts from it,
// so connections that waited in the queue through a flood are closed at once.
thread_local Clock::time_point accepted_at{};
// The connection this worker serves, for handlers that tune it.
thread_local int serving_socket = -1;

// A fixed pool of workers over one queue, first in, first out. Each job carries the time it was
// queued, which the worker hands on through accepted_at. The threads are declared last, so the
// mutex, condition and list exist before a worker touches them. shutdown must run before
// destruction, because destroying a thread that was not joined ends the program.
class AcceptQueue : public httplib::TaskQueue {
public:
    explicit AcceptQueue(int n)
    {
        for (int k = 0; k < n; ++k) threads_.emplace_back([this] { work(); });
    }
    void enqueue(std::function<void()> fn) override
    {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back({std::move(fn), Clock::now()});
        }
        cond_.notify_one();
    }
    void shutdown() override
    {
        {
            std::lock_guard lock(mutex_);
            shutdown_ = true;
        }
        // Every worker has to wake to see the flag; each then helps to empty the queue before it
        // returns.
        cond_.notify_all();
        for (auto& t : threads_) t.join();
    }

private:
    struct Job {
        std::function<void()> fn;
        Clock::time_point at;
    };
    void work()
    {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                cond_.wait(lock, [&] { return shutdown_ || !jobs_.empty(); });
                // Awake with no job means shutdown. Jobs still queued are run first, so their
                // sockets get closed.
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // Set on the thread that runs the job, since process_and_close_socket reads this
            // thread's copy. The job itself runs without the lock, so the other workers can go on
            // taking work.
            accepted_at = job.at;
            job.fn();
        }
    }
    std::mutex mutex_;
    std::condition_variable cond_;
    std::list<Job> jobs_;
    bool shutdown_ = false;
    std::vector<std::thread> threads_;
};

// Why this worker's request was cut short, for the answer the error handler gives.
enum class Cut { none, head, time };
thread_local Cut cut = Cut::none;

// A connection whose reads are bounded: the request must come whole within the
// deadline from its accept however often the client sends a byte (slow-loris),
// within the deadline from the worker taking it however fast it sends, and its
// request line and headers within a count of lines and bytes.
class BoundedStream : public httplib::Stream {
public:
    BoundedStream(int fd, Clock::time_point accepted, Clock::time_point served)
        : fd_(fd), wait_until_(accepted + HttpServer::request_deadline),
          hard_end_(served + HttpServer::request_deadline) {}

    bool is_readable() const override { return begin_ < end_ || wait(POLLIN, read_left()); }
    bool is_writable() const override { return wait(POLLOUT, write_timeout); }
    ssize_t read(char* ptr, size_t size) override
    {
        if (begin_ == end_ && !fill()) return -1;
        const std::size_t n = std::min(size, end_ - begin_);
        if (!account(buffer_.data() + begin_, n)) return -1;
        std::memcpy(ptr, buffer_.data() + begin_, n);
        begin_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, size_t size) override
    {
        if (!is_writable()) return -1;
        ssize_t n;
        do n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        return n;
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override { name_of(::getpeername, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { name_of(::getsockname, ip, port); }
    socket_t socket() const override { return fd_; }

private:
    Clock::duration read_left() const
    {
        const auto now = Clock::now();
        return std::min(wait_until_, hard_end_) - now;
    }
    // The library reads a byte at a time: the kernel is asked for a block.
    bool fill()
    {
        if (Clock::now() >= hard_end_ || !wait(POLLIN, read_left())) {
            cut = Cut::time;
            return false;
        }
        ssize_t n;
        do n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
        while (n < 0 && errno == EINTR);
        if (n <= 0) return false;
        begin_ = 0;
        end_ = static_cast<std::size_t>(n);
        return true;
    }
    // Counts the head's lines and bytes up to the blank line that ends it, and the body's bytes after.
    bool account(const char* p, std::size_t n)
    {
        for (std::size_t k = 0; k < n && in_head_; ++k) {
            ++head_bytes_;
            if (p[k] != '\n') {
                if (p[k] != '\r') ++line_length_;
                continue;
            }
            ++head_lines_;
            if (line_length_ == 0 && head_lines_ > 1) in_head_ = false;
            line_length_ = 0;
        }
        if (in_head_ && (head_bytes_ > HttpServer::max_head_bytes || head_lines_ > HttpServer::max_head_lines)) {
            cut = Cut::head;
            return false;
        }
        // The body's own bound is the library's, from its length; this one holds for chunks too.
        if (!in_head_) body_bytes_ += n;
        return body_bytes_ <= 2 * HttpServer::max_body + HttpServer::max_head_bytes;
    }
    bool wait(short what, Clock::duration left) const
    {
        // Past the deadline only what has already come is taken: a whole
        // request that waited in the queue through a flood is still answered.
        const auto ms = std::max<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count(), 0);
        pollfd p{fd_, what, 0};
        int r;
        do r = ::poll(&p, 1, static_cast<int>(ms));
        while (r < 0 && errno == EINTR);
        return r > 0 && (p.revents & (what | POLLHUP | POLLERR));
    }
    template <class Get>
    void name_of(Get get, std::string& ip, int& port) const
    {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (get(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return;
        char host[NI_MAXHOST], serv[NI_MAXSERV];
        if (::getnameinfo(reinterpret_cast<sockaddr*>(&addr), len, host, sizeof host, serv, sizeof serv,
                          NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
            ip = host;
            port = std::atoi(serv);
        }
    }
    int fd_;
    Clock::time_point wait_until_;
    Clock::time_point hard_end_;
    std::array<char, 4096> buffer_{};
    std::size_t begin_ = 0, end_ = 0;
    bool in_head_ = true;
    std::size_t head_bytes_ = 0, line_length_ = 0, body_bytes_ = 0;
    int head_lines_ = 0;
};

// After a refusal the rest of what the client sent is read and dropped for a
// moment, so the kernel does not reset the connection before it reads the answer.
void drain(int fd)
{
    ::shutdown(fd, SHUT_WR);
    const auto until = Clock::now() + std::chrono::milliseconds(200);
    std::array<char, 4096> sink{};
    for (std::size_t taken = 0; taken < 256 * 1024 && Clock::now() < until;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const auto n = ::recv(fd, sink.data(), sink.size(), 0);
        if (n <= 0) return;
        taken += static_cast<std::size_t>(n);
    }
}

// One request per connection, read within the deadline.
class BoundedServer : public httplib::Server {
public:
    // The library listens with a backlog of five; a burst of clients would wait on the
    // kernel's retries instead of being taken and cut off by the deadline.
    void deepen_backlog() { ::listen(svr_sock_, SOMAXCONN); }

private:
    bool process_and_close_socket(socket_t sock) override
    {
        const auto served = Clock::now();
        const auto accepted = accepted_at == Clock::time_point{} ? served : accepted_at;
        bool ok;
        serving_socket = sock;
        cut = Cut::none;
        {
            BoundedStream stream(sock, accepted, served);
            bool closed = false;
            ok = process_request(stream, true, closed, [](httplib::Request&) {});
        }
        if (cut != Cut::none) drain(sock);
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return ok;
    }
};

// One page's stream of updates.
struct StreamClient {
    std::mutex mutex;
    std::condition_variable cond;
    std::string pending;
    std::size_t count = 0;
    bool overflowed = false;
    bool evicted = false;        // its slot was given to a new page
    int handle = 0;
    int fd = -1;
    std::atomic<Clock::rep> writing_since{0};   // when a write began that has not ended; 0: none

    void push(const std::string& text)
    {
        {
            std::lock_guard lock(mutex);
            // It reconnects and starts from the state.
            if (++count > stream_backlog || pending.size() + text.size() > stream_backlog_bytes) overflowed = true;
            else pending += text;
        }
        cond.notify_one();
    }
    // Bytes the kernel holds that the client has not yet let it send.
    int unsent() const
    {
        int n = 0;
        return ::ioctl(fd, SIOCOUTQNSD, &n) == 0 ? n : 0;
    }
    // Its writes wait on a client that does not read, or the kernel holds what it has not taken.
    bool stalled(Clock::time_point now) const
    {
        const auto since = writing_since.load();
        return (since != 0 && now - Clock::time_point(Clock::duration(since)) > std::chrono::milliseconds(250)) || unsent() > 0;
    }
    // Looked at by its own thread: true once the stream has stayed full for the limit.
    bool full_too_long(Clock::time_point now)
    {
        if (unsent() == 0) {
            full_since = {};
            return false;
        }
        if (full_since == Clock::time_point{}) full_since = now;
        return now - full_since > stream_stall_limit;
    }
    Clock::time_point full_since{};
};

// Gives 32 bytes for a text of any length, so two digests can be compared without first comparing
// sizes.
std::array<unsigned char, SHA256_DIGEST_LENGTH> digest(const std::string& s)
{
    std::array<unsigned char, SHA256_DIGEST_LENGTH> d{};
    SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d.data());
    return d;
}

// A WAV header whose lengths are left open: players take the stream as it comes.
std::string open_wav_header()
{
    std::string h;
    // Writes the low bytes of v, lowest first, as WAV wants them: put(16, 4) gives 10 00 00 00 in
    // hex.
    const auto put = [&](std::uint32_t v, int bytes) {
        for (int k = 0; k < bytes; ++k) h.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
    };
    const std::uint32_t rate = VoiceFeed::rate_hz;
    h += "RIFF";
    put(0xFFFFFFFF, 4);
    h += "WAVEfmt ";
    // The length of the format block: the six fields up to "data" take 2 + 2 + 4 + 4 + 2 + 2 = 16
    // bytes.
    put(16, 4);
    put(1, 2);          // PCM
    put(1, 2);          // mono
    put(rate, 4);
    put(rate * 2, 4);   // bytes a second
    // Bytes in one sample frame, here one channel of two bytes; the next field is the bits in a
    // sample.
    put(2, 2);
    put(16, 2);
    h += "data";
    put(0xFFFFFFFF, 4);
    return h;
}

std::string lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A Host header's name without its port, lower case and without a final dot; "[::1]" is "::1".
std::string host_name(const std::string& header)
{
    std::string host = header;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string::npos) return {};
        host = host.substr(1, close - 1);
    } else if (const auto colon = host.find(':'); colon != std::string::npos) {
        host.resize(colon);
    }
    if (!host.empty() && host.back() == '.') host.pop_back();
    return lower(host);
}

// The address the client reached, as it would write it: an IPv4 client of an IPv6 listener without its prefix.
std::string local_address(const httplib::Request& req)
{
    const std::string mapped = "::ffff:";
    const std::string& a = req.local_addr;
    return lower(a.rfind(mapped, 0) == 0 && a.find('.') != std::string::npos ? a.substr(mapped.size()) : a);
}

void json_reply(httplib::Response& res, int status, const monitor::Json& body)
{
    res.status = status;
    res.set_content(monitor::to_text(body), "application/json");
}

void error_reply(httplib::Response& res, int status, const std::string& sentence)
{
    json_reply(res, status, monitor::Json{{"error", sentence}});
}

} // namespace

// Splits at the last colon, so a bracketed IPv6 address keeps its own: "[::1]:8080" gives ::1 and
// 8080. "8080" and ":8080" leave the default address. Test error, not the result, for failure: the
// address may already be set when the port is refused. On success error is not touched, so pass it
// in empty.
HttpSettings parse_http_address(const std::string& text, std::string& error)
{
    HttpSettings s;
    std::string port = text;
    if (const auto colon = text.rfind(':'); colon != std::string::npos) {
        std::string host = text.substr(0, colon);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        if (!host.empty()) s.address = host;
        port = text.substr(colon + 1);
    }
    int p = -1;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
    // The number must use up the whole text, so "80x" is refused, as is an empty port.
    if (ec != std::errc() || end != port.data() + port.size() || p < 1 || p > 65535) {
        error = "--http takes ADDR:PORT or PORT with a port from 1 to 65535, such as 127.0.0.1:8080, not \"" + text + "\".";
        return s;
    }
    s.port = p;
    return s;
}

std::string network_notice(const HttpSettings& settings)
{
    if (settings.address != "0.0.0.0" && settings.address != "::") return {};
    return "The page on " + settings.address + ":" + std::to_string(settings.port) + " is open to the network; " +
           (settings.token.empty() ? "control is off, as no --http-token is given."
                                   : "control needs the --http-token's token.");
}

struct HttpServer::Impl {
    HttpSettings settings;
    monitor::Hub& hub;
    BoundedServer server;
    std::thread thread;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::mutex clients_mutex;
    std::list<std::shared_ptr<StreamClient>> streams;   // oldest first; woken at the stop, so it does not wait for them
    std::vector<int> listener_sockets;                  // shut at the stop: a listener that reads a byte at a time would hold it

    void stop()
    {
        stopping = true;
        std::lock_guard lock(clients_mutex);
        for (auto& c : streams) c->cond.notify_all();
        for (const int fd : listener_sockets) ::shutdown(fd, SHUT_RDWR);
    }
    std::array<unsigned char, SHA256_DIGEST_LENGTH> token_digest{};

    Impl(const HttpSettings& s, monitor::Hub& h) : settings(s), hub(h)
    {
        if (!s.token.empty()) token_digest = digest(s.token);
        for (auto& name : settings.hosts) {
            name = lower(name);
            if (!name.empty() && name.back() == '.') name.pop_back();
        }
    }

    // Compared as digests in constant time, so neither the token's length nor its bytes leak by timing.
    bool authorised(const httplib::Request& req) const
    {
        if (settings.token.empty()) return false;
        const std::string header = req.get_header_value("Authorization");
        const std::string prefix = "Bearer ";
        // The word must stand at the very start, in this spelling: "Bearer abc" gives "abc".
        const std::string given = header.rfind(prefix, 0) == 0 ? header.substr(prefix.size()) : std::string();
        const auto d = digest(given);
        return CRYPTO_memcmp(d.data(), token_digest.data(), d.size()) == 0;
    }

    // Checks in a fixed order: control switched on (403), token (403), ID in the body (400), then
    // the control's own answer (409). The body is not parsed until the token has matched.
    void control(const httplib::Request& req, httplib::Response& res, monitor::ControlRequest::Kind kind)
    {
        if (settings.token.empty() || !settings.control)
            return error_reply(res, 403, "Control is off: start the program with --http-token FILE to allow it.");
        if (!authorised(req)) return error_reply(res, 403, "Wrong or missing token: send it as \"Authorization: Bearer TOKEN\".");
        // With false as the last argument bad JSON gives a discarded value instead of throwing.
        const auto body = monitor::Json::parse(req.body, nullptr, false);
        // As the page sends it, a string: a number is refused.
        const int id = monitor::field::text(body, "id").empty() ? -1 : monitor::field::id(body, "id");
        if (id < 0) return error_reply(res, 400, "Send {\"id\":\"1A3\"}: one to three hex digits up to 7FF.");
        // An empty answer means it was done; other text is the reason, passed on to the client.
        const std::string why = settings.control->ask(kind, id, std::chrono::seconds(2));
        if (!why.empty()) return error_reply(res, 409, why);
        json_reply(res, 200, monitor::Json{{"ok", true}, {"id", monitor::hex_id(id)}});
    }

    // A slot for a new page: when all are taken, the oldest stalled stream gives
    // way, else the oldest; a page whose stream ends reconnects by itself.
    void take_slot(const std::shared_ptr<StreamClient>& client)
    {
        std::lock_guard lock(clients_mutex);
        if (streams.size() >= static_cast<std::size_t>(max_streams)) {
            const auto now = Clock::now();
            auto victim = std::find_if(streams.begin(), streams.end(), [&](const auto& c) { return c->stalled(now); });
            if (victim == streams.end()) victim = streams.begin();
            {
                std::lock_guard victim_lock((*victim)->mutex);
                (*victim)->evicted = true;
            }
            (*victim)->cond.notify_all();
            ::shutdown((*victim)->fd, SHUT_RDWR);   // a write waiting on it returns at once
            streams.erase(victim);
        }
        streams.push_back(client);
    }
    void give_slot(const std::shared_ptr<StreamClient>& client)
    {
        std::lock_guard lock(clients_mutex);
        streams.remove(client);
    }

    void events(httplib::Response& res)
    {
        auto client = std::make_shared<StreamClient>();
        client->fd = serving_socket;
        ::setsockopt(client->fd, SOL_SOCKET, SO_SNDBUF, &stream_send_buffer, sizeof stream_send_buffer);
        take_slot(client);
        monitor::Json state;
        client->handle = hub.listen([client](const monitor::Update& u) { client->push(u.sse()); }, &state);
        client->pending = "retry: 1000\nevent: state\ndata: " + monitor::to_text(state) + "\n\n";
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, client](std::size_t, httplib::DataSink& sink) {
                std::string out;
                {
                    std::unique_lock lock(client->mutex);
                    const auto until = Clock::now() + keep_alive_every;
                    bool full = false;
                    while (client->pending.empty() && !client->overflowed && !client->evicted && !stopping && Clock::now() < until &&
                           !(full = client->full_too_long(Clock::now())))
                        client->cond.wait_for(lock, std::chrono::milliseconds(200));
                    if (full || client->full_too_long(Clock::now()) || client->overflowed || client->evicted || stopping) return false;
                    out.swap(client->pending);
                    client->count = 0;
                }
                if (out.empty()) out = ": still here\n\n";   // finds a client that went away
                client->writing_since = Clock::now().time_since_epoch().count();
                const bool ok = sink.write(out.data(), out.size());
                client->writing_since = 0;
                return ok;
            },
            [this, client](bool) {
                hub.unlisten(client->handle);
                give_slot(client);
            });
    }

    // The followed call as one open-ended WAV; between calls nothing comes
    // but a little silence now and then, which finds a listener that went away.
    void voice(httplib::Response& res)
    {
        VoiceFeed* feed = settings.voice;
        if (!feed || !feed->enabled())
            return error_reply(res, 404, "No call audio here: the followed call is heard only from IQ input (--iq or --sdr).");
        auto listener = feed->join();
        if (!listener) return error_reply(res, 503, "Too many listeners on this program's call audio; close one and try again.");
        // The kernel would otherwise hold megabytes, minutes of sound, for a slow listener: the feed's backlog bounds it.
        const int fd = serving_socket;
        const int send_buffer = VoiceFeed::rate_hz;   // half a second
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
        {
            std::lock_guard lock(clients_mutex);
            listener_sockets.push_back(fd);
        }
        auto header_sent = std::make_shared<bool>(false);
        auto quiet_since = std::make_shared<Clock::time_point>(Clock::now());
        res.set_chunked_content_provider(
            "audio/wav",
            [this, feed, listener, header_sent, quiet_since](std::size_t, httplib::DataSink& sink) {
                if (!*header_sent) {
                    *header_sent = true;
                    const std::string h = open_wav_header();
                    return sink.write(h.data(), h.size());
                }
                std::vector<std::int16_t> pcm;
                while (pcm.empty() && !stopping && Clock::now() - *quiet_since < keep_alive_every)
                    pcm = feed->take(*listener, std::chrono::milliseconds(200));
                if (stopping) return false;
                *quiet_since = Clock::now();
                if (pcm.empty()) pcm.assign(VoiceFeed::rate_hz / 50, 0);   // 20 ms
                return sink.write(reinterpret_cast<const char*>(pcm.data()), pcm.size() * sizeof(std::int16_t));
            },
            [this, feed, listener, fd](bool) {
                feed->leave(listener);
                std::lock_guard lock(clients_mutex);
                std::erase(listener_sockets, fd);
            });
    }

    // Only Host values that name this program are answered, so a page of another
    // name that the browser's DNS turned to this address reads nothing.
    bool host_allowed(const httplib::Request& req) const
    {
        const std::string host = host_name(req.get_header_value("Host"));
        if (host.empty()) return false;
        if (host == "localhost" || host == lower(settings.address) || host == local_address(req)) return true;
        return std::find(settings.hosts.begin(), settings.hosts.end(), host) != settings.hosts.end();
    }

    void routes()
    {
        server.set_socket_options([](socket_t sock) {
            // Address reuse lets a restart bind at once; port reuse, which would let
            // a second program share the port, is left off.
            const int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            if (!req.has_header("Host")) {
                if (req.version == "HTTP/1.0") return httplib::Server::HandlerResponse::Unhandled;
                error_reply(res, 400, "Send a Host header: HTTP/1.1 asks for one.");
                return httplib::Server::HandlerResponse::Handled;
            }
            if (host_allowed(req)) return httplib::Server::HandlerResponse::Unhandled;
            error_reply(res, 421, "This page answers only to its address, localhost or a name given with --http-host; open it by one of those.");
            return httplib::Server::HandlerResponse::Handled;
        });
        server.set_payload_max_length(max_body);
        server.set_read_timeout(2, 0);
        server.set_write_timeout(2, 0);
        server.set_keep_alive_max_count(1);
        server.new_task_queue = [] { return new AcceptQueue(workers); };
        server.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                                    {"Cache-Control", "no-store"},
                                    {"Referrer-Policy", "no-referrer"}});
        server.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Security-Policy",
                           "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                           "connect-src 'self'; media-src 'self'; img-src data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
            res.set_content(std::string(page_html), "text/html; charset=utf-8");
        });
        server.Get("/api/state", [this](const httplib::Request&, httplib::Response& res) {
            json_reply(res, 200, hub.state_json());
        });
        server.Get("/api/talkgroups", [this](const httplib::Request&, httplib::Response& res) {
            json_reply(res, 200, hub.talkgroups_json());
        });
        server.Get("/api/conversations", [this](const httplib::Request&, httplib::Response& res) {
            json_reply(res, 200, hub.conversations_json());
        });
        server.Get("/api/calls", [this](const httplib::Request& req, httplib::Response& res) {
            // site= with since= is the live calls' per-site cursor.
            if (req.has_param("before") || req.has_param("q") || (req.has_param("site") && !req.has_param("since")))
                return history_calls(req, res);
            calls(req, res);
        });
        server.Get(R"(/api/recordings/(\d{1,18}))", [this](const httplib::Request& req, httplib::Response& res) {
            recording(req, res);
        });
        server.Get("/api/events", [this](const httplib::Request&, httplib::Response& res) { events(res); });
        server.Get("/api/voice", [this](const httplib::Request&, httplib::Response& res) { voice(res); });
        server.Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(metrics_text(hub, settings.metrics_talkgroups), "text/plain; version=0.0.4; charset=utf-8");
        });
        server.Post("/api/follow", [this](const httplib::Request& req, httplib::Response& res) {
            control(req, res, monitor::ControlRequest::Kind::follow);
        });
        server.Post("/api/lockout", [this](const httplib::Request& req, httplib::Response& res) {
            control(req, res, monitor::ControlRequest::Kind::lockout);
        });
        server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
            if (cut == Cut::head) {
                res.status = 431;
                return error_reply(res, res.status, "The request's headers are too many or too long.");
            }
            if (cut == Cut::time) {
                res.status = 408;
                return error_reply(res, res.status, "The request did not come whole within 3 s.");
            }
            if (!res.body.empty()) return;
            const char* why = res.status == 404   ? "No such page: the page is /, the data under /api/ and the metrics at /metrics."
                              : res.status == 413 ? "The request is too large."
                              : res.status == 414 ? "The address is too long."
                                                  : "The request was refused.";
            error_reply(res, res.status, why);
        });
    }

    // Earlier calls, newest first, a page at a time: before=CALL_ID, q=search, site=NAME, limit=N.
    void history_calls(const httplib::Request& req, httplib::Response& res)
    {
        if (!settings.history)
            return error_reply(res, 400, "Paging back through calls needs the call history: start the program with --db FILE.");
        monitor::CallArchive::Query q;
        if (req.has_param("before") && !req.get_param_value("before").empty()) {
            const std::string text = req.get_param_value("before");
            std::int64_t before = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), before);
            if (ec != std::errc() || end != text.data() + text.size() || before < 1)
                return error_reply(res, 400, "before takes a call's call_id, a whole number from 1.");
            q.before = before;
        }
        q.search = req.get_param_value("q");
        q.site = req.get_param_value("site");
        if (req.has_param("limit")) {
            const std::string text = req.get_param_value("limit");
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), q.limit);
            if (ec != std::errc() || end != text.data() + text.size() || q.limit == 0)
                return error_reply(res, 400, "limit takes a whole number of calls from 1.");
            q.limit = std::min<std::size_t>(q.limit, monitor::SiteState::kept_calls);
        }
        const auto rows = settings.history->calls(q);
        if (!rows) return error_reply(res, 503, "The call history cannot be read just now; the live calls are in /api/calls.");
        json_reply(res, 200, *rows);
    }

    // A recorded call's WAV, in whole or (Range) in part: the path comes from the history, never from the request.
    void recording(const httplib::Request& req, httplib::Response& res)
    {
        std::int64_t call_id = 0;
        const std::string text = req.matches[1];
        std::from_chars(text.data(), text.data() + text.size(), call_id);
        const auto path = settings.history ? settings.history->recording(call_id) : std::nullopt;
        if (!path) return error_reply(res, 404, "No recording is kept for that call.");
        auto file = std::make_shared<std::ifstream>(*path, std::ios::binary);
        std::error_code ec;
        const auto size = std::filesystem::file_size(*path, ec);
        if (!*file || ec || !std::filesystem::is_regular_file(*path, ec))
            return error_reply(res, 404, "The call's recording is no longer there.");
        res.set_header("Accept-Ranges", "bytes");
        res.set_content_provider(
            static_cast<std::size_t>(size), encode::media_type(encode::format_of(*path)),
            [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                char buf[16384];
                file->clear();
                file->seekg(static_cast<std::streamoff>(offset));
                while (length > 0) {
                    const auto n = std::min(length, sizeof buf);
                    if (!file->read(buf, static_cast<std::streamsize>(n))) return false;
                    if (!sink.write(buf, n)) return false;
                    length -= n;
                }
                return true;
            });
    }

    void calls(const httplib::Request& req, httplib::Response& res)
    {
        std::uint64_t after = 0;
        monitor::WallTime from = 0;
        std::size_t limit = 200;
        if (req.has_param("since")) {
            const std::string since = req.get_param_value("since");
            const auto [end, ec] = std::from_chars(since.data(), since.data() + since.size(), after);
            if (ec != std::errc() || end != since.data() + since.size()) {
                after = 0;
                const auto t = monitor::parse_iso_time(since);
                if (!t) return error_reply(res, 400, "since takes a call's seq or a time such as 2026-12-24T03:37:35Z.");
                from = *t;
            }
        }
        if (req.has_param("limit")) {
            const std::string text = req.get_param_value("limit");
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), limit);
            if (ec != std::errc() || end != text.data() + text.size() || limit == 0)
                return error_reply(res, 400, "limit takes a whole number of calls from 1.");
            limit = std::min<std::size_t>(limit, monitor::SiteState::kept_calls);
        }
        const std::string site = req.has_param("site") ? req.get_param_value("site") : std::string();
        // Each site numbers its own calls: a seq means nothing across several.
        if (after > 0 && site.empty() && hub.sites() > 1)
            return error_reply(res, 400, "With several sites a call's seq counts in its own site: add site=NAME, or give since a time.");
        json_reply(res, 200, hub.calls_json(after, from, limit, site));
    }
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::Created HttpServer::start(const HttpSettings& settings, monitor::Hub& hub)
{
    // A thousand clients at once need a descriptor each.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    auto impl = std::make_unique<Impl>(settings, hub);
    impl->routes();
    const std::string where = settings.address + ":" + std::to_string(settings.port);
    if (settings.port == 0) {
        impl->port = impl->server.bind_to_any_port(settings.address);
        if (impl->port <= 0) return {nullptr, "Cannot serve the page on " + settings.address + "; give another --http address."};
    } else {
        errno = 0;
        if (!impl->server.bind_to_port(settings.address, settings.port)) {
            if (errno == EADDRINUSE)
                return {nullptr, "Cannot serve the page on " + where + ": another program uses the port; give another --http port."};
            return {nullptr, "Cannot serve the page on " + where + ": the port is taken or the address is not this machine's; give another --http."};
        }
        impl->port = settings.port;
    }
    impl->server.deepen_backlog();
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->server.listen_after_bind(); });
    return {std::unique_ptr<HttpServer>(new HttpServer(std::move(impl))), {}};
}

// The order matters: stop ends the streams and audio that hold workers, server.stop ends the
// accepting, and the join waits until the workers are done. A stream that begins in between sees
// stopping and ends too.
HttpServer::~HttpServer()
{
    impl_->stop();
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

int HttpServer::port() const { return impl_->port; }

} // namespace web
