#include "iq/call_voice.hpp"

#include "scanner/frequency_table.hpp"

#include <pulse/error.h>
#include <pulse/simple.h>
#include <sndfile.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <unistd.h>
#include <utility>

namespace iq {

CallVoice::CallVoice(const tracking::StreamClock& clock, tracking::EventStream& events, const ControlReceiver& control,
                     double band_rate_hz, VoiceSettings settings, Lookup lookup)
    : clock_(clock),
      events_(events),
      control_(control),
      rate_hz_(band_rate_hz),
      settings_(std::move(settings)),
      lookup_(std::move(lookup)),
      history_(static_cast<std::size_t>(band_rate_hz * history_s))
{
}

CallVoice::~CallVoice()
{
    finish();
    for (Command& c : commands_)
        if (c.file) sf_close(c.file);
    if (pulse_) {
        pa_simple_drain(pulse_, nullptr);
        pa_simple_free(pulse_);
    }
}

std::string CallVoice::open()
{
    if (!settings_.record_dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(settings_.record_dir, ec);
        if (ec || !std::filesystem::is_directory(settings_.record_dir))
            return "Cannot make the recording folder " + settings_.record_dir + ": " +
                   (ec ? ec.message() : std::string("it is not a folder")) + "; give a folder you may write in.";
    }
    if (settings_.device.empty()) return {};
    pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<std::uint32_t>(VoiceChannel::audio_rate_hz), 1};
    int err = 0;
    const char* sink = settings_.device == "default" ? nullptr : settings_.device.c_str();
    pulse_ = pa_simple_new(nullptr, "edacs-follow", PA_STREAM_PLAYBACK, sink, "followed call", &spec, nullptr, nullptr, &err);
    if (!pulse_)
        return "Cannot play the call on the sound card " + settings_.device + ": " + pa_strerror(err) +
               "; check that PulseAudio (or PipeWire's pulse server) runs, or use --voice - with aplay.";
    return {};
}

std::string CallVoice::recording_path(const CallOnChannel& call)
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t secs = system_clock::to_time_t(now);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char name[80];
    std::snprintf(name, sizeof name, "%04d%02d%02dT%02d%02d%02d.%03dZ_%03X_LCN%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms), call.id & 0x7FF, call.lcn);
    // Never over a file already there.
    std::string path = settings_.record_dir + "/" + name + ".wav";
    for (int k = 2; std::filesystem::exists(path); ++k)
        path = settings_.record_dir + "/" + name + "-" + std::to_string(k) + ".wav";
    return path;
}

void CallVoice::tuned(const std::string& freq)
{
    Command c;
    c.at = static_cast<std::uint64_t>(std::llround(clock_.seconds() * rate_hz_));
    if (freq != scanner::FrequencyTable::clear_freq) {
        c.start = true;
        c.hz = std::atof(freq.c_str()) * 1e6;
        const CallOnChannel call = lookup_(freq);
        std::string path;
        if (!settings_.record_dir.empty()) {
            path = recording_path(call);
            SF_INFO info{};
            info.samplerate = static_cast<int>(VoiceChannel::audio_rate_hz);
            info.channels = 1;
            info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
            c.file = sf_open(path.c_str(), SFM_WRITE, &info);
            if (!c.file) {
                if (!recording_failed_)
                    events_.warning("Cannot write the call recording " + path + ": " + sf_strerror(nullptr) +
                                    "; calls go unrecorded until it can be written.");
                recording_failed_ = true;
                path.clear();
            } else if (recording_failed_) {
                recording_failed_ = false;
                events_.warning("Calls are recorded again, into " + settings_.record_dir + ".");
            }
        }
        events_.call(call.id, call.lcn, freq, path);
    }
    std::lock_guard lock(mutex_);
    commands_.push_back(c);
}

std::vector<std::string> CallVoice::take_warnings()
{
    std::lock_guard lock(mutex_);
    return std::exchange(warnings_, {});
}

void CallVoice::warn(std::string sentence)
{
    std::lock_guard lock(mutex_);
    warnings_.push_back(std::move(sentence));
}

void CallVoice::band(const std::complex<float>* in, std::size_t n, std::uint64_t first)
{
    const std::size_t cap = history_.size();
    for (std::size_t k = 0; k < n; ++k) history_[(first + k) % cap] = in[k];
    end_ = first + n;
    std::deque<Command> commands;
    {
        std::lock_guard lock(mutex_);
        commands.swap(commands_);
    }
    for (Command& c : commands) {
        if (active_) {
            // A new tune ends the call before it; a park ends it where it was heard.
            active_->stop_at = std::min(c.at, end_);
            demodulate_to(*active_->stop_at);
        }
        if (!c.start) continue;
        const std::uint64_t oldest = end_ > cap ? end_ - cap : 0;
        active_.emplace(Active{c.hz, std::make_unique<VoiceChannel>(rate_hz_, control_.offset_of(c.hz), settings_.width_hz),
                               std::clamp(c.at, oldest, end_), std::nullopt, c.file});
        c.file = nullptr;
    }
    if (active_) demodulate_to(active_->stop_at ? std::min(*active_->stop_at, end_) : end_);
}

void CallVoice::demodulate_to(std::uint64_t end)
{
    const std::size_t cap = history_.size();
    active_->channel->set_offset(control_.offset_of(active_->hz));
    while (active_->done < end) {
        const std::size_t at = active_->done % cap;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(end - active_->done, cap - at));
        pcm_.clear();
        active_->channel->process(history_.data() + at, n, pcm_);
        emit(pcm_);
        active_->done += n;
    }
    if (active_->stop_at && active_->done >= *active_->stop_at) finish();
}

void CallVoice::emit(const std::vector<std::int16_t>& pcm)
{
    if (pcm.empty()) return;
    if (active_->file) sf_write_short(active_->file, pcm.data(), static_cast<sf_count_t>(pcm.size()));
    if (settings_.stdout_fd >= 0 && !stdout_failed_) {
        const auto* p = reinterpret_cast<const char*>(pcm.data());
        std::size_t left = pcm.size() * sizeof(std::int16_t);
        while (left > 0) {
            const ssize_t w = ::write(settings_.stdout_fd, p, left);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                stdout_failed_ = true;
                warn(std::string("The call audio on standard output stopped: ") + std::strerror(errno) +
                     "; the calls are still followed and recorded.");
                break;
            }
            p += w;
            left -= static_cast<std::size_t>(w);
        }
    }
    if (pulse_) {
        int err = 0;
        if (pa_simple_write(pulse_, pcm.data(), pcm.size() * sizeof(std::int16_t), &err) < 0) {
            warn(std::string("The sound card stopped playing the calls: ") + pa_strerror(err) + ".");
            pa_simple_free(pulse_);
            pulse_ = nullptr;
        }
    }
}

void CallVoice::finish()
{
    if (!active_) return;
    if (active_->file && sf_close(active_->file) != 0)
        warn("A call recording could not be finished; check the free space in " + settings_.record_dir + ".");
    active_.reset();
}

void CallVoice::band_ended()
{
    // The stream ended mid-call: what was heard is kept.
    {
        std::lock_guard lock(mutex_);
        for (Command& c : commands_)
            if (c.file) sf_close(c.file), c.file = nullptr;
    }
    finish();
}

} // namespace iq
