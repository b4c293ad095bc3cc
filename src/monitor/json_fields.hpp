// Fields of event lines and of peers' messages, read without trusting them:
// any publisher on a broker can send anything, so a field of the wrong type
// or out of range reads as missing instead of throwing.
#pragma once

#include "monitor/site_state.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace monitor::field {

std::string text(const Json& j, const char* name);                   // "" unless a string
int integer(const Json& j, const char* name, int otherwise = -1);      // an integer that fits an int
std::uint64_t count(const Json& j, const char* name, std::uint64_t otherwise);   // a number >= 0
std::optional<double> number(const Json& j, const char* name);
bool flag(const Json& j, const char* name);                           // true or a non-zero integer
// "1A3" as the stream writes IDs, or a number from older streams; -1 unless 0..7FF.
int id(const Json& j, const char* name);
int lcn(const Json& j);                                               // -1 unless 0..31

} // namespace monitor::field
