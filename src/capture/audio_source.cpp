#include "capture/audio_source.hpp"

#include <sndfile.h>

#include <cerrno>
#include <fcntl.h>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace capture {

namespace {

std::string reason(int err) { return std::generic_category().message(err); }

// libsndfile trims a WAV whose data chunk runs past the end of the file and
// says so only in its log, as "data : <claimed> (should be <held>)". A
// claimed size near 2^31 or above is the placeholder of a writer that did
// not know the length (a stream), not a cut.
bool header_promises_more(SNDFILE* sound)
{
    std::array<char, 4096> log{};
    sf_command(sound, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    const char* line = std::strstr(log.data(), "\ndata : ");
    if (!line)
        return false;
    unsigned long long claimed = 0, held = 0;
    if (std::sscanf(line, "\ndata : %llu (should be %llu)", &claimed, &held) != 2)
        return false;
    return claimed > held && claimed < 0x7FFF0000ull;
}

// libsndfile's own words, without its "Error : " and full stop.
std::string sound_error(SNDFILE* sound)
{
    std::string text = sf_strerror(sound);
    if (text.rfind("Error : ", 0) == 0)
        text.erase(0, 8);
    while (!text.empty() && (text.back() == '.' || text.back() == ' '))
        text.pop_back();
    return text;
}

// libsndfile's MPEG decoder prints its own notes on standard error while
// it probes a file that is not sound; the user gets our sentence instead.
// Files are opened at start-up, before any thread of ours writes there.
class QuietStandardError {
public:
    QuietStandardError() : saved_(::dup(STDERR_FILENO))
    {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
        if (null >= 0) ::close(null);
    }
    ~QuietStandardError()
    {
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

private:
    const int saved_;
};

} // namespace

AudioInput::AudioInput(RingBuffer& ring, std::string path, long raw_rate_hz, double speed,
                         platform::PortSpace& ports, platform::VectorTable& vectors, int input_fd)
    : HardwareSource(ports, vectors),
      ring_(ring),
      path_(std::move(path)),
      raw_rate_hz_(raw_rate_hz),
      speed_(speed),
      input_fd_(input_fd)
{
}

AudioInput::~AudioInput()
{
    relay_.stop();
    if (sound_)
        sf_close(sound_);
}

std::string AudioInput::name() const
{
    return path_ == "-" ? "standard input" : path_;
}

std::string AudioInput::describe() const
{
    return "audio " + name() + (rate_hz_ ? " " + std::to_string(rate_hz_) + " Hz" : "");
}

std::string AudioInput::at_time() const
{
    char text[48];
    std::snprintf(text, sizeof text, "%.1f s", rate_hz_ ? static_cast<double>(samples()) / rate_hz_ : 0.0);
    return text;
}

bool AudioInput::open(const platform::OpenWait& wait)
{
    if (opened_)
        return true;
    if (!(path_ == "-" ? open_raw() : open_sound_file(wait)))
        return false;
    try {
        slicer_.emplace(rate_hz_);
    } catch (const std::invalid_argument& e) {
        fail(name() + ": " + e.what());
        return false;
    }
    opened_ = true;
    return true;
}

bool AudioInput::open_sound_file(const platform::OpenWait& wait)
{
    SF_INFO info{};
    // Opened here, so that a FIFO waits for its writer where the wait can be said and ended.
    int fd = platform::open_waiting(path_, O_RDONLY | O_CLOEXEC, wait);
    struct stat st{};
    int err = fd < 0 ? errno : ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (err == 0 && S_ISFIFO(st.st_mode) && (fd = relay_.start(fd, wait)) < 0)
        err = errno;
    if (err != 0) {
        if (fd >= 0) ::close(fd);
        fail("Cannot read the audio file " + path_ + ": " + reason(err) + ".");
        return false;
    }
    {
        QuietStandardError quiet;
        sound_ = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
    }
    relay_.opened();
    if (relay_.given_up()) {
        errno = EINTR;   // as open_waiting says a wait given up
        fail("Gave up waiting for the sound from the FIFO " + path_ + ".");
        return false;
    }
    if (!sound_) {
        fail("Cannot read the audio file " + path_ + ": it is not sound in a format libsndfile decodes; give a "
             "file such as WAV or FLAC, or - for raw audio on standard input.");
        return false;
    }
    rate_hz_ = info.samplerate;
    channels_ = info.channels;
    frames_ = S_ISREG(st.st_mode) && speed_ <= 0 ? fast_block_frames : block_frames;
    if (channels_ < 1) {
        fail("The audio file " + path_ + " has no channels; give a file with sound in it.");
        return false;
    }
    if (channels_ > 1)
        warn("The audio file " + path_ + " has " + std::to_string(channels_) +
             " channels; only the first is decoded.");
    header_frames_ = info.frames >= 0 && info.frames < SF_COUNT_MAX ? info.frames : -1;
    header_truncated_ = header_promises_more(sound_);
    if (channels_ > 1)
        interleaved_.assign(fast_block_frames * static_cast<std::size_t>(channels_), 0.0f);
    return true;
}

bool AudioInput::open_raw()
{
    struct stat st{};
    if (::fstat(input_fd_, &st) != 0) {
        fail("Cannot read raw audio from standard input: " + reason(errno) + ".");
        return false;
    }
    live_ = !S_ISREG(st.st_mode);
    rate_hz_ = raw_rate_hz_;
    frames_ = !live_ && speed_ <= 0 ? fast_block_frames : block_frames;
    return true;
}

bool AudioInput::prepare()
{
    if (!open())
        return false;
    // The slicer starts at level 0: CTS off, so its first rise is a change.
    prime_lines(0);
    started_ = std::chrono::steady_clock::now();
    return true;
}

void AudioInput::run(std::stop_token stop)
{
    feed_.stop = &stop;
    if (sound_)
        run_sound_file(stop);
    else
        run_raw(stop);
    ring_.wake_reader();   // the last records need not wait for a batch
}

void AudioInput::run_sound_file(const std::stop_token& stop)
{
    std::int64_t frames = 0;
    for (;;) {
        // A mono file is read straight into the block the slicer takes.
        float* into = channels_ == 1 ? mono_.data() : interleaved_.data();
        const sf_count_t n = sf_readf_float(sound_, into, static_cast<sf_count_t>(frames_));
        if (n <= 0)
            break;
        if (channels_ > 1)
            for (sf_count_t k = 0; k < n; ++k)
                mono_[static_cast<std::size_t>(k)] = interleaved_[static_cast<std::size_t>(k * channels_)];
        frames += n;
        if (!slice(static_cast<std::size_t>(n), stop))
            return;
    }
    if (stop.stop_requested())
        return;   // the relay was stopped: not an end of the input
    // Everything read has been decoded; now say why it ended early, if it did.
    if (relay_.error() != 0)
        finish("Cannot read the audio file " + path_ + " after " + at_time() + ": " + reason(relay_.error()) + ".");
    else if (sf_error(sound_) != SF_ERR_NO_ERROR)
        finish("The audio file " + path_ + " is damaged after " + at_time() + " (" + sound_error(sound_) +
             "); what came before it was decoded.");
    else if (header_truncated_ || (header_frames_ >= 0 && frames < header_frames_))
        finish("The audio file " + path_ + " is cut short after " + at_time() +
             ": its header promises more sound than it holds; what it holds was decoded.");
    else
        finish();
}

void AudioInput::run_raw(const std::stop_token& stop)
{
    std::size_t have = 0;   // bytes in raw_, at most one of them left from the last read
    say_if_no_writer(input_fd_, stop, name());
    for (;;) {
        const long n = read_input(input_fd_, raw_.data() + have, 2 * frames_ - have, stop, "raw audio from " + name(),
                                  " after " + at_time());
        if (n < 0)
            return;
        if (n == 0) {
            if (have)
                warn("Raw audio on standard input ended in half a sample; its last byte was ignored.");
            break;
        }
        have += static_cast<std::size_t>(n);
        const std::size_t samples = have / 2;
        for (std::size_t k = 0; k < samples; ++k) {
            const auto v = static_cast<std::int16_t>(raw_[2 * k] | raw_[2 * k + 1] << 8);
            mono_[k] = static_cast<float>(v) / 32768.0f;
        }
        if (have % 2)
            raw_[0] = raw_[have - 1];
        have %= 2;
        if (!slice(samples, stop))
            return;
    }
    finish();
}

bool AudioInput::slice(std::size_t n, const std::stop_token& stop)
{
    // A block's edges go to the reader together, at its end; live or paced
    // they are wanted at once, a file decoded as fast as it goes wakes the
    // reader for a batch.
    ring_.hold(true);
    slicer_->process(mono_.data(), n, feed_);
    ring_.hold(false);
    if (live_ || speed_ > 0)
        ring_.wake_reader();
    if (feed_.stopped || stop.stop_requested())
        return false;
    if (!live_ && speed_ > 0)
        sleep_until(started_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(static_cast<double>(samples()) /
                                                                 static_cast<double>(rate_hz_) / speed_)),
                    stop);
    return !stop.stop_requested();
}

void AudioInput::EdgeFeed::crossing(std::uint64_t time_ticks, int level)
{
    if (stopped)
        return;
    // A pipe waits for room as a file does: its writer is held up, nothing is lost.
    if (!source.ring_.wait_for_room(*stop)) {
        stopped = true;
        return;
    }
    source.deliver_edge(time_ticks, level ? level_one_status : 0);
}

} // namespace capture
