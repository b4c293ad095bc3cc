/*
 * Finds a recording's two names from either one and turns the JSON beside the samples into a
 * sample format, a rate and a centre frequency. The checks run in order, and the first that fails
 * puts a sentence in error and returns; fields not yet reached keep their defaults, so a caller
 * must look at error first. Of the captures only the first is used. The data file's size is tested
 * last, as that needs the format.
 */
#include "iq/sigmf.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace iq {

namespace {
const std::string data_ext = ".sigmf-data", meta_ext = ".sigmf-meta";

std::string stem_of(const std::string& path)
{
    // "rec.sigmf-meta" gives "rec". A name that is nothing but the extension comes back whole, so
    // is_sigmf says no to it.
    for (const std::string* ext : {&data_ext, &meta_ext})
        if (path.size() > ext->size() && path.ends_with(*ext)) return path.substr(0, path.size() - ext->size());
    return path;
}
} // namespace

bool is_sigmf(const std::string& path) { return stem_of(path) != path; }

SigmfRecording read_sigmf(const std::string& path)
{
    SigmfRecording r;
    const std::string stem = stem_of(path);
    const std::string meta_path = stem + meta_ext;
    r.data_path = stem + data_ext;
    std::ifstream in(meta_path);
    if (!in) {
        r.error = "Cannot read the SigMF metadata " + meta_path + "; it must lie beside " + r.data_path + ".";
        return r;
    }
    // Parsed without exceptions: broken text gives a discarded value, which must be tested before
    // any lookup.
    const nlohmann::json meta = nlohmann::json::parse(in, nullptr, false);
    const auto bad = [&](const std::string& what) {
        r.error = "The SigMF metadata " + meta_path + " " + what + "; give --iq-format, --iq-rate and --center "
                  "with the data file instead.";
        return r;
    };
    if (meta.is_discarded() || !meta.is_object()) return bad("is not JSON");
    const auto global = meta.find("global");
    if (global == meta.end() || !global->is_object()) return bad("has no \"global\" object");
    const auto datatype = global->find("core:datatype");
    if (datatype == global->end() || !datatype->is_string()) return bad("has no core:datatype");
    const auto format = format_of_sigmf(datatype->get<std::string>());
    if (!format)
        return bad("gives the datatype \"" + datatype->get<std::string>() + "\", which is none of cu8, ci8, ci16_le, cf32_le");
    r.format = *format;
    const auto rate = global->find("core:sample_rate");
    // The type is tested before get<double>(), which throws on a string.
    if (rate == global->end() || !rate->is_number() || !(rate->get<double>() > 0)) return bad("has no positive core:sample_rate");
    r.rate_hz = rate->get<double>();
    const auto captures = meta.find("captures");
    if (captures == meta.end() || !captures->is_array() || captures->empty() || !(*captures)[0].is_object())
        return bad("has no capture");
    const auto freq = (*captures)[0].find("core:frequency");
    if (freq == (*captures)[0].end() || !freq->is_number() || !(freq->get<double>() > 0))
        return bad("gives no core:frequency for its first capture");
    r.center_hz = freq->get<double>();
    std::error_code ec;
    const auto size = std::filesystem::file_size(r.data_path, ec);
    if (ec) {
        r.error = "Cannot read the SigMF data file " + r.data_path + ": " + ec.message() + ".";
        return r;
    }
    // A cf32_le sample takes 8 bytes, so 1001 bytes leave 1 over and are refused; an empty file
    // leaves nothing over and passes.
    if (size % info(r.format).bytes != 0)
        return bad("gives the datatype " + datatype->get<std::string>() + ", but " + r.data_path + " (" +
                   std::to_string(size) + " bytes) is not a whole number of its " + std::to_string(info(r.format).bytes) +
                   "-byte samples");
    return r;
}

} // namespace iq
