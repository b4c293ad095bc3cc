// Writes every edge record taken to a file that --replay reads back:
// little-endian 16-bit records, buffered.
//
// A failed write is known at once (flush() runs a few times a second), the
// file is cut back to whole records, and every record after it is counted
// as lost.
#pragma once

#include "platform/open_waiting.hpp"

#include <array>
#include <cstdint>
#include <string>

namespace capture {

class RecordWriter {
public:
    RecordWriter() = default;
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;
    ~RecordWriter() { close(); }

    // False with error() set when the file cannot be created.
    bool open(const std::string& path, const platform::OpenWait& wait = {});
    bool is_open() const { return fd_ >= 0; }
    // False once a write has failed; error() then says why and the file is
    // closed, so later records are dropped.
    bool write(std::uint16_t record);
    // Writes what is buffered; false once a write has failed.
    bool flush();
    // Flushes and closes; false with error() set when the last writes failed.
    bool close();
    const std::string& error() const { return error_; }
    // Records taken that are not in the file, and why.
    std::uint64_t lost() const { return lost_; }
    const std::string& lost_reason() const { return lost_reason_; }

private:
    static constexpr std::size_t buffer_bytes = 1 << 16;

    int fd_ = -1;
    std::string path_;
    std::string error_;
    std::string lost_reason_;
    std::array<unsigned char, buffer_bytes> buffer_{};
    std::size_t used_ = 0;
    std::uint64_t lost_ = 0;
};

} // namespace capture
