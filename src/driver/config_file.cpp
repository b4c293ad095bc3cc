#include "driver/config_file.hpp"

#include <CLI/CLI.hpp>
#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace driver {
namespace {

bool named_on_the_command_line(const std::vector<std::string>& given, const std::string& option)
{
    return std::any_of(given.begin(), given.end(), [&](const std::string& a) { return a == option || a.rfind(option + "=", 0) == 0; });
}

// A scalar as the command line would write it; empty when it is not one.
std::string scalar_text(const toml::node& v)
{
    if (auto s = v.value_exact<std::string>()) return *s;
    if (auto i = v.value_exact<std::int64_t>()) return std::to_string(*i);
    if (auto d = v.value_exact<double>()) {
        if (!std::isfinite(*d)) return {};
        std::ostringstream out;
        out.precision(15);
        out << *d;
        return out.str();
    }
    return {};
}

} // namespace

ConfigArguments read_config_file(const std::string& file, const CLI::App& app, const std::vector<std::string>& given)
{
    ConfigArguments out;
    toml::table table;
    try {
        table = toml::parse_file(file);
    } catch (const toml::parse_error& e) {
        const auto& at = e.source().begin;
        if (at.line == 0)
            out.error = "Cannot read the configuration " + file + " (" + std::string(e.description()) + "); check the path given with --config.";
        else
            out.error = file + ":" + std::to_string(at.line) + ": " + std::string(e.description()) + "; the file is not valid TOML.";
        return out;
    }
    for (auto&& [key, value] : table) {
        const std::string name(key.str());
        const std::string where = file + ":" + std::to_string(key.source().begin.line) + ": ";
        const std::string option = "--" + name;
        const CLI::Option* opt = name == "config" ? nullptr : app.get_option_no_throw(option);
        if (value.is_table() || value.is_array_of_tables()) {
            out.error = where + "[" + name + "] tables are not read yet; write the one site's options as keys at the top of the file.";
            return out;
        }
        if (opt == nullptr) {
            out.error = where + "unknown key " + name + "; the keys are the long options of edacs-follow without their dashes.";
            return out;
        }
        if (named_on_the_command_line(given, option)) continue;
        if (opt->get_expected_max() == 0) {   // a flag
            const auto on = value.value_exact<bool>();
            if (!on) {
                out.error = where + name + " is a switch: write " + name + " = true or false.";
                return out;
            }
            if (*on) out.args.push_back(option);
            continue;
        }
        std::string text;
        if (const toml::array* list = value.as_array()) {
            for (const toml::node& item : *list) {
                const std::string one = scalar_text(item);
                if (one.empty()) {
                    out.error = where + name + " takes a list of texts or numbers.";
                    return out;
                }
                text += (text.empty() ? "" : ",") + one;
            }
        } else {
            text = scalar_text(value);
        }
        if (text.empty()) {
            out.error = where + name + " takes a text or a number, as --" + name + " does.";
            return out;
        }
        out.args.push_back(option);
        out.args.push_back(text);
    }
    return out;
}

} // namespace driver
