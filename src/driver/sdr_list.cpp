/*
 * Prints the SoapySDR devices as a table with aligned columns, then an example of how to select
 * the first one. The rows are collected before anything is printed, because the column widths
 * depend on all of them. Table and hint go to separate streams, so the table can be piped on its
 * own.
 */
#include "driver/sdr_list.hpp"

#include "iq/soapy_input.hpp"
#include "tracking/plain_text.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace driver {

int list_sdr_devices(std::FILE* out, std::FILE* err)
{
    const auto devices = iq::soapy_devices();
    if (devices.empty()) {
        std::fputs("edacs-follow: No SoapySDR device found: check that the SDR is plugged in and that its SoapySDR "
                   "module is installed (soapysdr-module-rtlsdr for an RTL-SDR).\n",
                   err);
        return 1;
    }
    struct Row { std::string driver, serial, label; };
    // The header is a row like the others, so it counts towards the widths, and the first device
    // is rows[1].
    std::vector<Row> rows{{"DRIVER", "SERIAL", "LABEL"}};
    const auto field = [](const std::map<std::string, std::string>& d, const char* key) {
        const auto it = d.find(key);
        // Names come from drivers and USB descriptors.
        return it == d.end() || it->second.empty() ? std::string("-") : tracking::terminal_safe(it->second);
    };
    for (const auto& d : devices) rows.push_back({field(d, "driver"), field(d, "serial"), field(d, "label")});
    std::size_t driver_w = 0, serial_w = 0;
    for (const Row& r : rows) {
        driver_w = std::max(driver_w, r.driver.size());
        serial_w = std::max(serial_w, r.serial.size());
    }
    for (const Row& r : rows)
        std::fprintf(out, "%-*s  %-*s  %s\n", static_cast<int>(driver_w), r.driver.c_str(), static_cast<int>(serial_w),
                     r.serial.c_str(), r.label.c_str());
    const Row& first = rows[1];
    // A serial that is absent or empty shows as "-", which is no value to select by: the hint then
    // names the driver alone.
    std::fprintf(err, "Give one to --sdr by its driver and serial, such as --sdr driver=%s%s.\n", first.driver.c_str(),
                 first.serial == "-" ? "" : (",serial=" + first.serial).c_str());
    return 0;
}

} // namespace driver
