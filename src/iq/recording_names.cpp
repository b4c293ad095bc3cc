#include "iq/recording_names.hpp"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace iq {

namespace {

// A site's folder: its name as one path level that stays inside the recording folder.
std::string folder_of(const std::string& site_name, int sysid)
{
    char hex[8];
    std::snprintf(hex, sizeof hex, "%03X", sysid & 0xFFFF);
    std::string name = !site_name.empty() ? site_name : sysid >= 0 ? hex : "local";
    for (char& c : name)
        if (c == '/' || c == '\\' || c == ':') c = '_';
    if (name == "." || name == "..") name = "_";
    return name;
}

} // namespace

std::string RecordingNames::path_for(const tracking::CallRecord& call, std::int64_t start_ms, const std::string& ending)
{
    const std::filesystem::path dir = dir_;
    const std::time_t secs = static_cast<std::time_t>(start_ms / 1000);
    std::tm tm{};
    if (layout_ == RecordLayout::call_recorder) {
        localtime_r(&secs, &tm);
        const std::filesystem::path day = dir / folder_of(site_name_, call.site) / std::to_string(tm.tm_year + 1900) /
                                          std::to_string(tm.tm_mon + 1) / std::to_string(tm.tm_mday);
        std::error_code ec;
        std::filesystem::create_directories(day, ec);   // a failure shows when the file cannot be made
        std::filesystem::path path;
        do {
            path = day / (std::to_string(call.id) + "-" + std::to_string(secs) + "_" + std::to_string(call.hz) + "-call_" +
                          std::to_string(++calls_) + ending);
        } while (std::filesystem::exists(path));
        return path.string();
    }
    gmtime_r(&secs, &tm);
    char name[80];
    std::snprintf(name, sizeof name, "%04d%02d%02dT%02d%02d%02d.%03dZ_%03X_LCN%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(start_ms % 1000), call.id & 0x7FF, call.lcn);
    // Never over a file already there. The folder is joined as a path, so
    // `calls/` names its files `calls/NAME.wav` in the log, as `calls` does.
    std::filesystem::path path = dir / (std::string(name) + ending);
    for (int k = 2; std::filesystem::exists(path); ++k) path = dir / (std::string(name) + "-" + std::to_string(k) + ending);
    return path.string();
}

} // namespace iq
