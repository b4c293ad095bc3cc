// Writes every edge record taken to a file that --replay reads back:
// little-endian 16-bit records, buffered.
#pragma once

#include "platform/open_waiting.hpp"

#include <cstdint>
#include <cstdio>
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
    bool is_open() const { return out_ != nullptr; }
    // False once a write has failed; error() then says why and the file is
    // closed, so later records are dropped.
    bool write(std::uint16_t record);
    // Flushes and closes; false with error() set when the last writes failed.
    bool close();
    const std::string& error() const { return error_; }

private:
    bool fail_write(int err);

    std::FILE* out_ = nullptr;
    std::string path_;
    std::string error_;
};

} // namespace capture
