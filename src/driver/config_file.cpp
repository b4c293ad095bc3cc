/*
 * Turns a TOML file into command-line arguments and arguments back into TOML, so both forms go
 * through the same CLI11 options. A file is parsed whole, then its source tables, its site tables
 * and its top keys pass in that order through one key reader, which checks each name against the
 * app. Failure travels as a sentence in a string, where empty means success, and the first one
 * ends the reading. Layers of arguments are merged by option name, independently of any file.
 */
#include "driver/config_file.hpp"

#include <CLI/CLI.hpp>
#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>

namespace driver {
namespace {

// A scalar as the command line would write it; empty when it is not one.
std::string scalar_text(const toml::node& v)
{
    // The exact forms do not convert, so a number is never taken for text. A boolean, a date or a
    // nested list matches none of them and gives the empty text, which callers refuse just as they
    // refuse an empty string.
    if (auto s = v.value_exact<std::string>()) return *s;
    if (auto i = v.value_exact<std::int64_t>()) return std::to_string(*i);
    if (auto d = v.value_exact<double>()) {
        if (!std::isfinite(*d)) return {};
        std::ostringstream out;
        // The stream's default of 6 digits would turn 851.0128 into 851.013; 15 digits keep it,
        // and still print 0.1 without a binary tail.
        out.precision(15);
        out << *d;
        return out.str();
    }
    return {};
}

const char* place_name(KeyPlace p)
{
    switch (p) {
    case KeyPlace::source: return "a [[source]] table";
    case KeyPlace::site: return "a [[site]] table";
    case KeyPlace::program: break;
    }
    return "the top of the file";
}

// One table's keys as arguments; `place` is where they stand (program: the
// top), and `tables` says whether the file has tables at all.
std::string read_keys(const toml::table& table, const std::string& file, const CLI::App& app, std::optional<KeyPlace> place,
                      std::vector<std::string>& args)
{
    // toml++ keeps a table's keys sorted, so the arguments come out in key order, not in the order
    // of the file.
    for (auto&& [key, value] : table) {
        const std::string name(key.str());
        const std::string where = file + ":" + std::to_string(key.source().begin.line) + ": ";
        if (!place && (name == "source" || name == "site") && value.is_array_of_tables()) continue;
        const std::string option = "--" + name;
        // The two excluded names count as unknown keys, so a configuration cannot name another
        // one.
        const CLI::Option* opt = name == "config" || name == "print-config" ? nullptr : app.get_option_no_throw(option);
        if (value.is_table() || value.is_array_of_tables())
            return where + "[" + name + "] tables are not read; the tables are [[source]] and [[site]], and the other keys stand at the top.";
        if (opt == nullptr) return where + "unknown key " + name + "; the keys are the long options of edacs-follow without their dashes.";
        // A program-wide key is refused inside either kind of table too, since its place equals
        // neither.
        if (place && key_place(name) != *place)
            return where + name + " belongs in " + place_name(key_place(name)) + ", not in " + place_name(*place) + ".";
        // Only true adds an argument. False adds nothing, so it cannot cancel a switch that an
        // earlier layer turned on.
        if (opt->get_expected_max() == 0) {   // a flag
            const auto on = value.value_exact<bool>();
            if (!on) return where + name + " is a switch: write " + name + " = true or false.";
            if (*on) args.push_back(option);
            continue;
        }
        std::string text;
        // A list becomes one argument joined by commas: [851.0125, 852.5] gives "851.0125,852.5".
        // An empty list leaves the text empty and is refused below.
        if (const toml::array* list = value.as_array()) {
            for (const toml::node& item : *list) {
                const std::string one = scalar_text(item);
                if (one.empty()) return where + name + " takes a list of texts or numbers.";
                text += (text.empty() ? "" : ",") + one;
            }
        } else {
            text = scalar_text(value);
        }
        if (text.empty()) return where + name + " takes a text or a number, as --" + name + " does.";
        args.push_back(option);
        args.push_back(text);
    }
    return {};
}

std::string read_tables(const toml::table& root, const char* name, KeyPlace place, const std::string& file,
                        const CLI::App& app, std::vector<ConfigTable>& out)
{
    const toml::node* node = root.get(name);
    if (!node || !node->is_array_of_tables()) return {};   // `site = "north"` is the --site key
    const toml::array* tables = node->as_array();
    for (const toml::node& t : *tables) {
        ConfigTable table;
        table.line = static_cast<int>(t.source().begin.line);
        // On an error, out keeps the tables read before it, so the caller has to look at the
        // returned text first.
        if (std::string e = read_keys(*t.as_table(), file, app, place, table.args); !e.empty()) return e;
        out.push_back(std::move(table));
    }
    return {};
}

// A single dash does not make an option, so "-5" and "-" remain values of the option before them.
bool is_option(const std::string& a) { return a.size() > 2 && a.rfind("--", 0) == 0; }

std::string option_name(const std::string& a) { return a.substr(0, a.find('=')); }

} // namespace

// A name in neither set counts as program-wide, even a misspelt one; read_keys has ruled out
// unknown names before it asks.
KeyPlace key_place(const std::string& key)
{
    static const std::set<std::string> source = {"iq", "iq-format", "iq-rate", "center", "sdr", "gain", "ppm",
                                                 "audio", "rate", "replay", "serial"};
    static const std::set<std::string> site = {
        "control", "hunt-after", "control-dwell", "control-rig", "freqs", "log", "calls", "id", "follow", "lockout",
        "hold", "talkgroups", "scanner", "rigctl", "record", "record-calls", "record-calls-all", "record-json",
        "record-format", "record-layout", "events", "site", "park", "afs", "voice", "voice-device", "voice-bw"};
    if (source.count(key)) return KeyPlace::source;
    if (site.count(key)) return KeyPlace::site;
    return KeyPlace::program;
}

ConfigLayout read_config_file(const std::string& file, const CLI::App& app)
{
    ConfigLayout out;
    toml::table root;
    try {
        root = toml::parse_file(file);
    } catch (const toml::parse_error& e) {
        const auto& at = e.source().begin;
        if (at.line == 0)
            out.error = "Cannot read the configuration " + file + " (" + std::string(e.description()) + "); check the path given with --config.";
        else
            out.error = file + ":" + std::to_string(at.line) + ": " + std::string(e.description()) + "; the file is not valid TOML.";
        return out;
    }
    if (!(out.error = read_tables(root, "source", KeyPlace::source, file, app, out.sources)).empty()) return out;
    if (!(out.error = read_tables(root, "site", KeyPlace::site, file, app, out.sites)).empty()) return out;
    const bool tables = !out.sources.empty() || !out.sites.empty();
    // Any key may stand at the top: there it is every site's.
    out.error = read_keys(root, file, app, std::nullopt, out.top);
    // With only one kind of table present, the error points at the first table of that kind.
    if (out.error.empty() && tables && (out.sources.empty() || out.sites.empty()))
        out.error = file + ":" + std::to_string((out.sources.empty() ? out.sites : out.sources).front().line) +
                    ": a file with tables needs a [[source]] for the input and a [[site]] for each site.";
    return out;
}

// For example, {--rate 48000 --gain 30} followed by {--rate 96000} gives --gain 30 --rate 96000:
// the replaced option moves to its later layer's place.
std::vector<std::string> merge_arguments(const std::vector<std::vector<std::string>>& layers)
{
    // Each option with its values, in order; a later layer's replaces an earlier one's.
    std::vector<std::vector<std::string>> groups;
    for (const auto& layer : layers) {
        std::set<std::string> named;
        std::vector<std::vector<std::string>> mine;
        for (const std::string& a : layer) {
            // Words ahead of a layer's first option form a group of their own, which no later
            // layer replaces.
            if (is_option(a) || mine.empty()) {
                mine.push_back({a});
                if (is_option(a)) named.insert(option_name(a));
            } else {
                mine.back().push_back(a);
            }
        }
        // Erasing comes before this layer's groups are added, so an option repeated within one
        // layer keeps all its occurrences.
        std::erase_if(groups, [&](const auto& g) { return is_option(g.front()) && named.count(option_name(g.front())); });
        groups.insert(groups.end(), mine.begin(), mine.end());
    }
    std::vector<std::string> out;
    for (const auto& g : groups) out.insert(out.end(), g.begin(), g.end());
    return out;
}

// Expects each option once, as TOML refuses a key defined twice. Words that belong to no option
// are skipped.
std::string toml_of_arguments(const std::vector<std::string>& args, const CLI::App& app)
{
    std::string out;
    for (std::size_t k = 0; k < args.size(); ++k) {
        if (!is_option(args[k])) continue;
        std::string name = option_name(args[k]).substr(2), value;
        bool has_value = false;
        if (const auto eq = args[k].find('='); eq != std::string::npos) {
            value = args[k].substr(eq + 1);
            has_value = true;
        } else if (k + 1 < args.size() && !is_option(args[k + 1])) {
            value = args[++k];
            has_value = true;
        }
        if (name == "config" || name == "print-config") continue;
        const CLI::Option* opt = app.get_option_no_throw("--" + name);
        if (opt && opt->get_expected_max() == 0) {
            out += name + " = true\n";
            continue;
        }
        if (!has_value) continue;
        std::ostringstream quoted;
        // Every value is written as a quoted string, numbers too: --rate 48000 becomes a key with
        // the text "48000", which scalar_text hands back unchanged.
        quoted << toml::value<std::string>(value);
        out += name + " = " + quoted.str() + "\n";
    }
    return out;
}

} // namespace driver
