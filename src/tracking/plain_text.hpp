// Words in the files and lists people write by hand: blanks around them do
// not count, and neither does their case. And text from them on its way to
// a terminal, which must not take it as commands.
#pragma once

#include <string>
#include <string_view>

namespace tracking {

std::string trimmed(std::string_view s);   // spaces and tabs at either end dropped
std::string lower_case(std::string s);
// Control bytes (C0, DEL, and C1 as UTF-8) as '?', as the screen shows them; line ends kept.
std::string terminal_safe(std::string_view s);

} // namespace tracking
