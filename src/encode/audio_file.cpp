/*
 * Writes one recording by one of two routes: PCM straight to libsndfile for WAV, or through an
 * encoder whose sink, put(), writes to a ".part" file. Which of wav_ and file_ is set tells
 * write() and close() the route. close() ends the encoder, then the file, then renames it. The
 * destructor calls close() too, but its result is lost there, so a caller who needs to know of a
 * failure calls it first.
 */
#include "encode/audio_file.hpp"

#include <sndfile.h>

#include <cerrno>
#include <cstring>

namespace encode {

namespace {

// libsndfile's words without its "System error : " and full stop, to go inside a sentence.
std::string sound_error(SNDFILE* file)
{
    // With a null handle libsndfile gives the reason of the last failed open, which is how
    // create() asks.
    std::string text = sf_strerror(file);
    for (const char* head : {"System error : ", "Error : "})
        if (text.starts_with(head)) text.erase(0, std::strlen(head));
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    return text;
}

} // namespace

std::unique_ptr<AudioFile> AudioFile::create(const std::string& path, AudioFormat format, int rate_hz, std::string& error)
{
    std::unique_ptr<AudioFile> f(new AudioFile());
    if (format == AudioFormat::wav) {
        SF_INFO info{};
        info.samplerate = rate_hz;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        f->wav_ = sf_open(path.c_str(), SFM_WRITE, &info);
        if (!f->wav_) {
            error = sound_error(nullptr);
            return nullptr;
        }
        return f;
    }
    f->path_ = path;
    f->file_ = std::fopen((path + ".part").c_str(), "wb");
    if (!f->file_) {
        error = std::strerror(errno);
        return nullptr;
    }
    EncoderSettings settings;
    settings.in_rate_hz = rate_hz;
    // The sink keeps this bare pointer; it stays good because the object lives on the heap and
    // owns the encoder.
    AudioFile* self = f.get();
    f->encoder_ = make_encoder(format, settings, [self](const unsigned char* d, std::size_t n) { return self->put(d, n); },
                               error);
    if (!f->encoder_) {
        std::fclose(f->file_);
        // Null, so that the destructor's close() neither closes the file twice nor renames the
        // part just removed.
        f->file_ = nullptr;
        std::remove((path + ".part").c_str());
        return nullptr;
    }
    return f;
}

AudioFile::~AudioFile() { close(); }

bool AudioFile::put(const unsigned char* data, std::size_t n)
{
    if (std::fwrite(data, 1, n, file_) == n) return true;
    error_ = std::strerror(errno);
    return false;
}

bool AudioFile::write(const std::int16_t* pcm, std::size_t n)
{
    if (wav_) {
        const sf_count_t put_n = sf_write_short(wav_, pcm, static_cast<sf_count_t>(n));
        if (put_n == static_cast<sf_count_t>(n)) return true;
        error_ = sound_error(wav_);
        return false;
    }
    if (!encoder_ || !file_) return false;
    if (encoder_->write(pcm, n)) return true;
    // If put() failed, error_ already holds the system's reason, which says more than the
    // encoder's.
    if (error_.empty()) error_ = encoder_->error();
    return false;
}

bool AudioFile::close()
{
    bool ok = true;
    if (wav_) {
        ok = sf_close(wav_) == 0;
        if (!ok) error_ = "its end could not be written";
        wav_ = nullptr;
    }
    if (file_) {
        // finish() still sends bytes through put(), so it must run while file_ is open, before the
        // flush and the close.
        if (encoder_ && !encoder_->finish()) {
            ok = false;
            if (error_.empty()) error_ = encoder_->error();
        }
        encoder_.reset();
        // A full disk often shows only when the last buffer goes.
        if (std::fflush(file_) != 0) {
            ok = false;
            error_ = std::strerror(errno);
        }
        // The close stands left of the && so that it runs even after a failure; an earlier reason
        // is then kept.
        if (std::fclose(file_) != 0 && ok) {
            ok = false;
            error_ = std::strerror(errno);
        }
        file_ = nullptr;
        // Cut short or whole, the audio it has keeps the recording's name.
        if (std::rename((path_ + ".part").c_str(), path_.c_str()) != 0 && ok) {
            ok = false;
            error_ = std::strerror(errno);
        }
    }
    return ok;
}

} // namespace encode
