#include "iq/call_voice.hpp"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

namespace iq {

namespace {

constexpr auto audio_rate = static_cast<std::size_t>(VoiceChannel::audio_rate_hz);

} // namespace

CallVoice::CallVoice(const tracking::CallClock& clock, tracking::EventStream& events, const ControlReceiver& control,
                     BandHistory& history, double band_rate_hz, VoiceSettings settings)
    : clock_(clock),
      events_(events),
      control_(control),
      rate_hz_(band_rate_hz),
      settings_(std::move(settings)),
      names_(settings_.record_dir, settings_.record_layout, settings_.site_name),
      design_(VoiceDesign::make(band_rate_hz, settings_.width_hz)),
      history_(history)
{
    history.keep(static_cast<std::size_t>(band_rate_hz * history_s));
}

CallVoice::~CallVoice()
{
    // Outlets first: what they still hold is closed by them.
    const auto now = std::chrono::steady_clock::now();
    for (auto* out : {&recording_out_, &stdout_out_, &pulse_out_})
        if (*out) (*out)->finish(now);
    if (pulse_) {
        pa_simple_drain(pulse_, nullptr);
        pa_simple_free(pulse_);
    }
}

std::string CallVoice::open()
{
    // Recording every call, the band is split once by the bank when every
    // table channel in it lies on the bank's grid: a chain per call costs a
    // pass over the whole band each, the bank one pass for all.
    if (settings_.record_all && !bank_) {
        const double out = ChannelBank::fits(rate_hz_, 32000) ? 32000 : 48000;
        bool on_grid = ChannelBank::fits(rate_hz_, out);
        std::vector<long> steps;
        for (const double hz : control_.table_hz()) {
            const double offset = hz - control_.center_hz();
            if (std::abs(offset) + settings_.width_hz > rate_hz_ / 2) continue;
            const double at = offset / ChannelBank::grid_hz;
            on_grid = on_grid && std::abs(at - std::round(at)) * ChannelBank::grid_hz < 100;
            if (steps.empty()) bank_ref_hz_ = hz;
            steps.push_back(std::lround(at));
        }
        if (on_grid && !steps.empty()) {
            bank_design_ = VoiceDesign::make(out, settings_.width_hz);
            bank_ = std::make_unique<ChannelBank>(rate_hz_, out, settings_.width_hz * 0.4 + 200, history_s);
            for (const long k : steps) bank_->keep(k);
            bank_ref_steps_ = steps.front();
        }
    }
    const auto warn_to = [this](std::string s) { warn(std::move(s)); };
    if (!settings_.record_dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(settings_.record_dir, ec);
        if (ec || !std::filesystem::is_directory(settings_.record_dir))
            return "Cannot make the recording folder " + settings_.record_dir + ": " +
                   (ec ? ec.message() : std::string("it is not a folder")) + "; give a folder you may write in.";
        recording_out_ = std::make_unique<VoiceOutlet>(
            queued_s * audio_rate, settings_.whole_recordings,
            "The disk is too slow for the call recordings: audio is left out of them (counted in the figures).", warn_to,
            [this](VoiceOutlet::Piece& p, const std::stop_token&) { write_recording(p); });
    }
    if (settings_.stdout_fd >= 0)
        stdout_out_ = std::make_unique<VoiceOutlet>(
            queued_s * audio_rate, false,
            "The reader of the call audio on standard output is too slow: audio is lost (counted in the figures); "
            "the control channel is still decoded.",
            warn_to, [this](VoiceOutlet::Piece& p, const std::stop_token& stop) { write_stdout(p, stop); });
    if (settings_.device.empty()) return {};
    pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<std::uint32_t>(VoiceChannel::audio_rate_hz), 1};
    int err = 0;
    const char* sink = settings_.device == "default" ? nullptr : settings_.device.c_str();
    pulse_ = pa_simple_new(nullptr, "edacs-follow", PA_STREAM_PLAYBACK, sink, "followed call", &spec, nullptr, nullptr, &err);
    if (!pulse_)
        return "Cannot play the call on the sound card " + settings_.device + ": " + pa_strerror(err) +
               "; check that PulseAudio (or PipeWire's pulse server) runs, or use --voice - with aplay.";
    pulse_out_ = std::make_unique<VoiceOutlet>(
        queued_s * audio_rate, false, "The sound card plays the calls too slowly: audio is lost (counted in the figures).",
        warn_to, [this](VoiceOutlet::Piece& p, const std::stop_token&) { play(p); });
    return {};
}

std::string CallVoice::recording_path(const tracking::CallRecord& call)
{
    // The call's start as the call log has it: for a file, the run's start
    // plus stream time, however fast the file is decoded.
    return names_.path_for(call, clock_.now_ms(), encode::extension(settings_.record_format));
}

std::unique_ptr<Recording> CallVoice::start_recording(const tracking::CallRecord& call, bool told)
{
    auto r = std::make_unique<Recording>();
    r->id = call.id;
    r->lcn = call.lcn;
    r->freq = call.freq;
    r->told = told;
    if (settings_.record_dir.empty()) return r;
    const std::string path = recording_path(call);
    std::string why;
    r->file = encode::AudioFile::create(path, settings_.record_format, static_cast<int>(VoiceChannel::audio_rate_hz), why);
    if (!r->file) {
        if (!recording_failed_)
            events_.warning("Cannot write the call recording " + path + ": " + why +
                            "; calls go unrecorded until it can be written.");
        recording_failed_ = true;
        recording_lost(why);
        // A full disk takes the name but not the header.
        remove_if_empty(path);
        return r;
    }
    if (recording_failed_) {
        recording_failed_ = false;
        events_.warning("Calls are recorded again, into " + settings_.record_dir + ".");
    }
    r->path = path;
    if (recorded_) recorded_(call.lcn, path);   // the call is open: its row names this file
    return r;
}

void CallVoice::post(Command c)
{
    c.at = static_cast<std::uint64_t>(std::llround(clock_.stream_s() * rate_hz_));
    std::lock_guard lock(mutex_);
    commands_.push_back(std::move(c));
}

bool CallVoice::in_band(double hz) const
{
    // Only channels the table places inside the band can be heard.
    return std::abs(control_.offset_of(hz)) + settings_.width_hz <= rate_hz_ / 2;
}

void CallVoice::follow_started(const tracking::CallRecord& call)
{
    Command c;
    c.hz = static_cast<double>(call.hz);
    following_ = true;
    // Outside the band the mixer would fold some other stretch of it in:
    // the call is neither played nor recorded, and whatever played stops.
    if (call.hz && !in_band(c.hz)) {
        post(Command{});
        return;
    }
    c.start = true;
    c.id = call.id;
    c.alias = call.alias;
    // Recording every call, the channel's own recording holds this one.
    if (!settings_.record_all) c.recording = start_recording(call, true);
    post(std::move(c));
}

void CallVoice::follow_ended()
{
    if (!following_) return;
    following_ = false;
    post(Command{});
}

void CallVoice::call_opened(const tracking::CallRecord& call)
{
    if (!settings_.record_all || !call.hz) return;
    Command c;
    c.key = call.lcn;
    c.start = true;
    c.hz = static_cast<double>(call.hz);
    if (!in_band(c.hz)) return;
    c.recording = start_recording(call, true);
    post(std::move(c));
}

void CallVoice::channel_idle(int lcn)
{
    if (!settings_.record_all) return;
    Command c;
    c.key = lcn;
    post(std::move(c));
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

void CallVoice::finished(std::unique_ptr<Recording> r)
{
    if (!r->told) return;
    std::lock_guard lock(mutex_);
    finished_.push_back(std::move(r));
}

void CallVoice::tell_finished()
{
    std::vector<std::unique_ptr<Recording>> done;
    {
        std::lock_guard lock(mutex_);
        done.swap(finished_);
    }
    for (const auto& r : done) events_.recording(r->id, r->lcn, r->freq, r->path);
}

void CallVoice::heard(std::uint64_t ticks)
{
    heard_ticks_.store(ticks, std::memory_order_relaxed);
}

std::uint64_t CallVoice::lost_samples() const
{
    std::uint64_t n = 0;
    for (const auto* out : {&recording_out_, &stdout_out_, &pulse_out_})
        if (*out) n += (*out)->lost_samples();
    return n;
}

void CallVoice::band(const std::complex<float>*, std::size_t n, std::uint64_t first)
{
    // The block is in the kept band already.
    end_ = first + n;
    // Demodulated only as far as the decoder has heard: a park still to
    // come must find the call's audio not yet past it.
    const auto heard = static_cast<std::uint64_t>(static_cast<double>(heard_ticks_.load(std::memory_order_relaxed)) *
                                                  rate_hz_ / tracking::StreamClock::ticks_per_second);
    std::uint64_t upto = std::min(heard, end_);
    // While the control channel's name is in doubt, so is every voice
    // channel's place: the calls wait in the kept band for the choice, up to a second.
    if (!control_.settled()) upto = std::min(upto, end_ - std::min(end_, static_cast<std::uint64_t>(rate_hz_ * hold_s)));
    take_commands(upto);
}

void CallVoice::bank_to(std::uint64_t upto)
{
    // The grid placed where the reference channel is now, the measured error included.
    bank_shift_hz_ = control_.offset_of(bank_ref_hz_) - static_cast<double>(bank_ref_steps_) * ChannelBank::grid_hz;
    bank_->set_shift(bank_shift_hz_);
    const std::size_t cap = history_.size();
    while (bank_done_ < upto) {
        const std::size_t at = bank_done_ % cap;
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>({upto - bank_done_, cap - at, IqCapture::block_samples}));
        bank_->process(history_.data() + at, n);
        bank_done_ += n;
    }
}

std::unique_ptr<VoiceChannel> CallVoice::channel_for(Active& a)
{
    if (!bank_) return std::make_unique<VoiceChannel>(design_, control_.offset_of(a.hz));
    const double offset = control_.offset_of(a.hz) - bank_shift_hz_;
    a.steps = std::lround(offset / ChannelBank::grid_hz);
    a.bin = bank_->keep(a.steps);
    return std::make_unique<VoiceChannel>(bank_design_, offset - static_cast<double>(a.steps) * ChannelBank::grid_hz);
}

void CallVoice::take_commands(std::uint64_t upto)
{
    const std::size_t cap = history_.size();
    if (bank_) bank_to(upto);
    std::deque<Command> commands;
    {
        std::lock_guard lock(mutex_);
        commands.swap(commands_);
    }
    for (Command& c : commands) {
        // A new tune ends the call before it on that key; a park or an idle channel ends it where it was heard.
        for (Active& a : active_)
            if (a.key == c.key && !a.stop_at) {
                a.stop_at = c.at;
                demodulate_to(a, std::min(c.at, upto));
            }
        std::erase_if(active_, [](const Active& a) { return !a.channel; });
        if (!c.start) continue;
        const std::uint64_t oldest = end_ > cap ? end_ - cap : 0;
        const std::uint64_t kept = bank_ ? std::max(oldest, bank_->oldest() * bank_->factor()) : oldest;
        active_.push_back(Active{c.key, c.hz, nullptr, std::max(c.at, kept), std::nullopt, std::move(c.recording)});
        active_.back().channel = channel_for(active_.back());
        if (c.key == followed)
            for (const AudioReader& r : readers_)
                if (r.begins) r.begins(c.id, c.alias);
    }
    for (Active& a : active_) demodulate_to(a, a.stop_at ? std::min(*a.stop_at, upto) : upto);
    std::erase_if(active_, [](const Active& a) { return !a.channel; });
}

void CallVoice::demodulate_to(Active& a, std::uint64_t end)
{
    if (!a.channel) return;
    const std::size_t cap = history_.size();
    const bool unheard = a.key == followed && !(a.recording && !a.recording->path.empty()) && !stdout_out_ && !pulse_out_ &&
                         !readers_.empty() &&
                         std::none_of(readers_.begin(), readers_.end(), [](const AudioReader& r) { return r.listened(); });
    if (unheard) a.done = std::max(a.done, end);
    if (bank_) {
        // The bin's outputs from the one at or after a.done on, as far as the bank has gone.
        const std::uint64_t step = bank_->factor();
        std::uint64_t from = std::max((a.done + step - 1) / step, bank_->oldest());
        const std::uint64_t to = std::min((end + step - 1) / step, bank_->outputs());
        a.channel->set_offset(control_.offset_of(a.hz) - bank_shift_hz_ - static_cast<double>(a.steps) * ChannelBank::grid_hz);
        while (from < to) {
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(to - from, IqCapture::block_samples));
            const std::complex<float>* p = bank_->read(a.bin, from, n);
            pcm_.clear();
            a.channel->process(p, n, pcm_);
            emit(a, pcm_);
            from += n;
        }
        a.done = std::max(a.done, to * step);
        if (a.stop_at && a.done >= *a.stop_at) close(a);
        return;
    }
    a.channel->set_offset(control_.offset_of(a.hz));
    while (a.done < end) {
        const std::size_t at = a.done % cap;
        // In pieces of a block: a channel's buffers stay the size of one.
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>({end - a.done, cap - at, IqCapture::block_samples}));
        pcm_.clear();
        a.channel->process(history_.data() + at, n, pcm_);
        emit(a, pcm_);
        a.done += n;
    }
    if (a.stop_at && a.done >= *a.stop_at) close(a);
}

void CallVoice::emit(Active& a, const std::vector<std::int16_t>& pcm)
{
    if (pcm.empty()) return;
    // The path, set before the call reached this thread, says there is a file; the writer's thread owns the file.
    if (a.recording && !a.recording->path.empty()) recording_out_->push(a.recording.get(), pcm.data(), pcm.size());
    if (a.key != followed) return;   // the speaker and standard output carry the followed call alone
    for (const AudioReader& r : readers_) r.audio(pcm.data(), pcm.size());
    if (stdout_out_ && !stdout_failed_.load(std::memory_order_relaxed)) stdout_out_->push(nullptr, pcm.data(), pcm.size());
    if (pulse_out_) pulse_out_->push(nullptr, pcm.data(), pcm.size());
}

void CallVoice::close(Active& a)
{
    a.channel.reset();
    if (!a.recording) return;
    if (!a.recording->path.empty()) recording_out_->close(a.recording.release());   // told once the file is complete
    else finished(std::move(a.recording));
}

// The recordings' outlet thread.
void CallVoice::write_recording(VoiceOutlet::Piece& piece)
{
    Recording* r = piece.recording;
    if (!piece.close) {
        if (!r->file) return;   // cut short already
        const bool whole = r->file->write(piece.pcm.data(), piece.pcm.size());
        if (whole) r->written += piece.pcm.size();
        if (!whole) {
            const std::string why = r->file->error();
            warn("The call recording " + r->path + " is cut short: " + why + "; check the free space in " +
                 settings_.record_dir + ".");
            recording_lost(why);
            r->file->close();
            r->file.reset();
            // A header and no audio is no recording.
            if (r->written == 0) {
                std::error_code ec;
                std::filesystem::remove(r->path, ec);
            }
        }
        return;
    }
    std::unique_ptr<Recording> owned(r);
    if (r->file && !r->file->close()) {
        warn("The call recording " + r->path + " could not be finished: " + r->file->error() +
             "; check the free space in " + settings_.record_dir + ".");
        recording_lost("its end could not be written");
    }
    r->file.reset();
    // A call that ended before any of its audio leaves no file.
    if (r->written == 0) {
        std::error_code ec;
        std::filesystem::remove(r->path, ec);
        r->path.clear();
    }
    finished(std::move(owned));
}

void CallVoice::recording_lost(const std::string& reason)
{
    recordings_lost_.fetch_add(1);
    std::lock_guard lock(mutex_);
    lost_reason_ = reason;
}

std::string CallVoice::stdout_failure()
{
    std::lock_guard lock(mutex_);
    return stdout_failure_;
}

std::string CallVoice::lost_reason()
{
    std::lock_guard lock(mutex_);
    return lost_reason_;
}

void CallVoice::remove_if_empty(const std::string& path)
{
    std::error_code ec;
    if (std::filesystem::file_size(path, ec) == 0 && !ec) std::filesystem::remove(path, ec);
}

// Standard output's outlet thread: a reader that stops reading holds up only this thread, and only until the end.
void CallVoice::write_stdout(const VoiceOutlet::Piece& piece, const std::stop_token& stop)
{
    if (stdout_failed_.load(std::memory_order_relaxed)) return;
    const auto* p = reinterpret_cast<const char*>(piece.pcm.data());
    std::size_t left = piece.pcm.size() * sizeof(std::int16_t);
    while (left > 0) {
        pollfd pfd{settings_.stdout_fd, POLLOUT, 0};
        const int ready = ::poll(&pfd, 1, 100);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            if (stop.stop_requested()) return;
            continue;
        }
        const ssize_t w = ::write(settings_.stdout_fd, p, std::min<std::size_t>(left, 4096));
        if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (w <= 0) {
            stdout_failed_.store(true, std::memory_order_relaxed);
            const std::string why = w < 0 ? std::strerror(errno) : "it took nothing";
            warn("The call audio on standard output stopped: " + why + "; the calls are still followed and recorded.");
            std::lock_guard lock(mutex_);
            stdout_failure_ = why;
            return;
        }
        p += w;
        left -= static_cast<std::size_t>(w);
    }
}

// The sound card's outlet thread.
void CallVoice::play(const VoiceOutlet::Piece& piece)
{
    if (!pulse_) return;
    int err = 0;
    if (pa_simple_write(pulse_, piece.pcm.data(), piece.pcm.size() * sizeof(std::int16_t), &err) < 0) {
        warn(std::string("The sound card stopped playing the calls: ") + pa_strerror(err) + ".");
        pa_simple_free(pulse_);
        pulse_ = nullptr;
    }
}

void CallVoice::finish(std::chrono::steady_clock::time_point deadline)
{
    // The decoder has heard everything: the calls it heard last are played out of the kept band.
    take_commands(end_);
    for (Active& a : active_) close(a);
    active_.clear();
    for (auto* out : {&recording_out_, &stdout_out_, &pulse_out_})
        if (*out) (*out)->finish(deadline);
}

} // namespace iq
