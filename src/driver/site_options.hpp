// A site's settings out of the options that name it: what the site is and
// its own outputs, nothing of the program's.
#pragma once

#include "driver/options.hpp"
#include "site/site_settings.hpp"

namespace driver {

site::SiteSettings site_settings(const Options& options);

} // namespace driver
