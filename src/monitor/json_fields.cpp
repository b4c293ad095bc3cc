/*
 * Looks up one named field of a JSON value and turns it into a C++ value, or into a fallback when
 * it is missing or of another type. Each reader goes through find() and tests the type before
 * get(), so that get() has no mismatch to throw on. integer() and id() share int_of(), and id()
 * and lcn() then narrow the result to their own ranges.
 */
#include "monitor/json_fields.hpp"

#include "tracking/afs.hpp"

#include <cmath>
#include <limits>

namespace monitor::field {

namespace {

// The pointer points into j, so it is good only while j lives unchanged.
const Json* find(const Json& j, const char* name)
{
    if (!j.is_object()) return nullptr;
    const auto it = j.find(name);
    return it == j.end() ? nullptr : &*it;
}

// An integer that fits an int, or otherwise.
int int_of(const Json* v, int otherwise)
{
    // Unsigned is asked first: is_number_integer() is true for it too, and a value above the int64
    // range would turn negative in the signed branch.
    if (v && v->is_number_unsigned())
        return v->get<std::uint64_t>() <= std::numeric_limits<int>::max() ? v->get<int>() : otherwise;
    if (v && v->is_number_integer()) {
        const auto n = v->get<std::int64_t>();
        return n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max() ? static_cast<int>(n) : otherwise;
    }
    return otherwise;
}

} // namespace

std::string text(const Json& j, const char* name)
{
    const Json* v = find(j, name);
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

int integer(const Json& j, const char* name, int otherwise) { return int_of(find(j, name), otherwise); }

std::uint64_t count(const Json& j, const char* name, std::uint64_t otherwise)
{
    const Json* v = find(j, name);
    if (!v) return otherwise;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    if (v->is_number_integer()) return v->get<std::int64_t>() >= 0 ? v->get<std::uint64_t>() : otherwise;
    if (v->is_number_float()) {
        // The fraction is cut off, so 2.9 gives 2. NaN fails d >= 0 and gives otherwise.
        const double d = v->get<double>();
        // A double beyond 2^64 has no uint64 value: converting it would be undefined.
        return d >= 0 && d < 18446744073709551616.0 ? static_cast<std::uint64_t>(d) : otherwise;
    }
    return otherwise;
}

std::optional<double> number(const Json& j, const char* name)
{
    const Json* v = find(j, name);
    if (!v || !v->is_number()) return std::nullopt;
    const double d = v->get<double>();
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

bool flag(const Json& j, const char* name)
{
    const Json* v = find(j, name);
    return v && ((v->is_boolean() && v->get<bool>()) || (v->is_number_integer() && v->get<std::int64_t>() != 0));
}

int id(const Json& j, const char* name)
{
    const Json* v = find(j, name);
    const int id = v && v->is_string() ? tracking::parse_hex_id(v->get_ref<const std::string&>()).value_or(-1) : int_of(v, -1);
    return id >= 0 && id <= tracking::max_id ? id : -1;
}

int lcn(const Json& j)
{
    const int n = integer(j, "lcn", -1);
    return n >= 0 && n < SiteState::lcns ? n : -1;
}

} // namespace monitor::field
