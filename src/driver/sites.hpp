// The run's sites, in the order they were given, and the one the terminal shows.
#pragma once

#include "site/site.hpp"

#include <cstddef>
#include <memory>
#include <vector>

namespace driver {

struct Sites {
    std::vector<std::unique_ptr<site::Site>> list;
    std::size_t shown = 0;   // the site on the terminal, and the one M and the page's changes act on

    site::Site& first() { return *list.front(); }
    const site::Site& first() const { return *list.front(); }
    site::Site& on_screen() { return *list[shown]; }
    auto begin() const { return list.begin(); }
    auto end() const { return list.end(); }
    std::size_t size() const { return list.size(); }
    std::size_t index_of(const site::Site& site) const
    {
        for (std::size_t k = 0; k < list.size(); ++k)
            if (list[k].get() == &site) return k;
        return list.size();
    }
};

} // namespace driver
