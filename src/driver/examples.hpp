// Where the example frequency table and talkgroups file are, for the
// errors that ask for one.
#pragma once

#include <string>

namespace driver {

// The installed examples beside the program (share/doc/edacs-follow/examples
// of its prefix), or in a build tree the source's samples; empty when
// neither is there.
std::string examples_dir();

// " (an example is DIR/NAME)" for an example file of that name, or empty.
std::string example_hint(const std::string& name);

} // namespace driver
