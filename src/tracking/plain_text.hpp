// Words in the files and lists people write by hand: blanks around them do
// not count, and neither does their case.
#pragma once

#include <string>
#include <string_view>

namespace tracking {

std::string trimmed(std::string_view s);   // spaces and tabs at either end dropped
std::string lower_case(std::string s);

} // namespace tracking
