// Where each call's recording goes in the recording folder: today's flat
// names by UTC start, ID and LCN, or the folders and names of the most used
// open-source call recorder, which call servers' directory watchers and
// their users' scripts expect.
#pragma once

#include "tracking/call_record.hpp"

#include <cstdint>
#include <string>

namespace iq {

enum class RecordLayout {
    flat,            // DIR/20261224T033735.123Z_1A3_LCN05.wav
    call_recorder,   // DIR/<site>/YYYY/M/D/<talkgroup>-<epoch>_<freqHz>-call_<n>.wav, the day in local time
};

class RecordingNames {
public:
    // site_name: the --site name, else the call's system ID names the site's folder.
    RecordingNames(std::string dir, RecordLayout layout, std::string site_name)
        : dir_(std::move(dir)), layout_(layout), site_name_(std::move(site_name)) {}

    // A path for the call begun at start_ms, never one already taken; its
    // folders are made. `ending` is the file's, such as ".wav".
    std::string path_for(const tracking::CallRecord& call, std::int64_t start_ms, const std::string& ending);

private:
    std::string dir_;
    RecordLayout layout_;
    std::string site_name_;
    std::uint64_t calls_ = 0;   // the call recorder's call_<n>, counted in the run
};

} // namespace iq
