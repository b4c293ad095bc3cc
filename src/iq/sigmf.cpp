/*
 * Reads the metadata of a SigMF pair into optional fields. Either file's name is cut to its stem,
 * and both names are built from that. Once the metadata has parsed as an object, a fault in one
 * field does not stop the others from being read, and only the first fault's text is kept.
 */
#include "iq/sigmf.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <system_error>

namespace iq {

namespace {
const std::string data_ext = ".sigmf-data", meta_ext = ".sigmf-meta";

// The path must be longer than the ending, so a path that is just .sigmf-data comes back whole,
// which is_sigmf takes as not SigMF.
std::string stem_of(const std::string& path)
{
    for (const std::string* ext : {&data_ext, &meta_ext})
        if (path.size() > ext->size() && path.ends_with(*ext)) return path.substr(0, path.size() - ext->size());
    return path;
}

// A number as it was written, near enough, whatever its size.
std::string number_text(double v)
{
    char text[32];
    // Ten digits keep the largest limit plain: 6000e6 is written 6000000000, where %g's usual six
    // would give 6e+09.
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

// The number at `key` of `object` when it lies within [lo, hi]; else a fault named by `what`.
std::optional<double> number_in(const nlohmann::json& object, const char* key, double lo, double hi, const char* unit,
                                const std::function<void(const std::string&)>& fault)
{
    const auto v = object.find(key);
    if (v == object.end() || !v->is_number()) {
        fault(std::string("has no ") + key);
        return std::nullopt;
    }
    const double x = v->get<double>();
    // Negated so that a NaN, which fails both comparisons, is refused too; the limits themselves
    // are allowed.
    if (!(x >= lo && x <= hi)) {
        fault(std::string("gives ") + key + " " + number_text(x) + ", outside " + number_text(lo) + " to " +
              number_text(hi) + " " + unit);
        return std::nullopt;
    }
    return x;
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
        r.fault = "Cannot read the SigMF metadata " + meta_path + ", which must lie beside " + r.data_path;
        return r;
    }
    const std::function<void(const std::string&)> fault = [&](const std::string& what) {
        if (r.fault.empty()) r.fault = "The SigMF metadata " + meta_path + " " + what;
    };
    // With exceptions off, bad JSON comes back as a discarded value, which the next test turns
    // into a fault.
    const nlohmann::json meta = nlohmann::json::parse(in, nullptr, false);
    if (meta.is_discarded() || !meta.is_object()) {
        fault("is not JSON");
        return r;
    }
    const auto global = meta.find("global");
    if (global == meta.end() || !global->is_object()) {
        fault("has no \"global\" object");
    } else {
        const auto datatype = global->find("core:datatype");
        if (datatype == global->end() || !datatype->is_string())
            fault("has no core:datatype");
        else if (!(r.format = format_of_sigmf(datatype->get<std::string>())))
            fault("gives the datatype \"" + datatype->get<std::string>() + "\", which is none of cu8, ci8, ci16_le, cf32_le");
        r.rate_hz = number_in(*global, "core:sample_rate", min_rate_hz, max_rate_hz, "samples a second", fault);
    }
    // Only the first capture's frequency is read. The emptiness test must come before [0], which
    // is undefined on an empty array.
    const auto captures = meta.find("captures");
    if (captures == meta.end() || !captures->is_array() || captures->empty() || !(*captures)[0].is_object())
        fault("has no capture");
    else
        r.center_hz = number_in((*captures)[0], "core:frequency", min_center_hz, max_center_hz, "Hz", fault);
    // A data file whose size cannot be had is no fault here. If a sample takes 4 bytes, a file of
    // 4002 leaves 2 over, so the format is cleared, even when an earlier fault keeps its place in
    // the text.
    if (r.format) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(r.data_path, ec);
        if (!ec && size % info(*r.format).bytes != 0) {
            fault("gives the datatype " + std::string(info(*r.format).sigmf) + ", but " + r.data_path + " (" +
                  std::to_string(size) + " bytes) is not a whole number of its " + std::to_string(info(*r.format).bytes) +
                  "-byte samples");
            r.format.reset();
        }
    }
    return r;
}

} // namespace iq
