// What a peer or the site may send to the site model: an MQTT message from
// any publisher on the broker (the many-site view) and the site's events. Nothing
// may crash, and every site's state stays something the page can draw.
//
// Input: the first byte picks what it is (even: a topic and payload split at
// the first newline, odd: event lines); the rest is the text.

#include "fuzz_check.hpp"

#include "monitor/event_model.hpp"
#include "mqtt/subscriber.hpp"
#include "support/site_events.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    monitor::Hub hub;
    if (data[0] % 2 == 0) {
        mqtt::Subscriber subscriber({}, "edacs", hub);
        const auto nl = text.find('\n');
        const std::string topic = text.substr(0, nl), payload = nl == std::string::npos ? "" : text.substr(nl + 1);
        subscriber.apply(topic, payload);
        subscriber.apply(topic, payload);   // twice: a broker may deliver again
    } else {
        monitor::EventModel model(hub, "", 1.8e9);
        std::size_t start = 0;
        for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
            if (const auto e = test_support::event_of_line(std::string_view(text).substr(start, nl - start))) model.event(e->e);
        if (const auto e = test_support::event_of_line(std::string_view(text).substr(start))) model.event(e->e);
        model.flush();
    }
    const auto state = hub.state_json();
    for (const auto& [key, site] : state["sites"].items()) {
        FUZZ_CHECK(site["channels"].size() <= 32, "more channel lines than LCNs");
        FUZZ_CHECK(site["calls"].size() <= 200, "more calls than the page keeps");
        for (const auto& c : site["calls"]) FUZZ_CHECK(c["lcn"].get<int>() >= 0 && c["lcn"].get<int>() < 32, "LCN out of range");
    }
    FUZZ_CHECK(!monitor::to_text(state).empty(), "no text for the page");   // and never throws, whatever the bytes
    return 0;
}
