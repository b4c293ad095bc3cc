/*
 * Builds one page of Prometheus text from the hub's present figures. metrics_text first adds its
 * families to a local Families list and keeps the references it gets back. One hub.read callback
 * then fills them, sites first and outputs after, and the finished list is copied and serialized.
 * The order of the add() calls is therefore the order of the families in the text. Nothing here
 * outlives a call: running totals come from the hub's state, and each request builds its list
 * anew.
 */
#include "web/metrics.hpp"

#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>

#include <deque>
#include <vector>

namespace web {

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

class Families {
public:
    // A family is written once, even with no series, so a dashboard finds every name from the start.
    MetricFamily& add(const char* name, const char* help, MetricType type)
    {
        // The last brace is the empty series list, which put() fills later through the returned
        // reference.
        list_.push_back({name, help, type, {}});
        return list_.back();
    }
    // Labels come by value so that a caller can hand over the same site or output set again and
    // again; each series moves its own copy in.
    static void put(MetricFamily& f, std::vector<ClientMetric::Label> labels, double value)
    {
        ClientMetric m;
        m.label = std::move(labels);
        // The serializer prints the field that belongs to the family's type, so a counter's value
        // left in the gauge field would show as 0. Types other than Counter land in the gauge
        // field: a histogram family would need a branch of its own.
        if (f.type == MetricType::Counter) m.counter.value = value;
        else m.gauge.value = value;
        f.metric.push_back(std::move(m));
    }
    std::vector<MetricFamily> list() const { return {list_.begin(), list_.end()}; }

private:
    std::deque<MetricFamily> list_;   // a deque: the references add() gave stay good
};

// Each entry costs one series per site. A sync figure that equals none of them leaves all four at
// 0.
constexpr const char* sync_states[] = {"locked", "searching", "no signal", "ended"};

} // namespace

std::string metrics_text(const monitor::Hub& hub, bool per_talkgroup)
{
    Families fam;
    auto& records = fam.add("edacs_records_total", "Edge records taken from the source.", MetricType::Counter);
    auto& messages = fam.add("edacs_messages_total", "Control-channel messages decoded with good parity.", MetricType::Counter);
    auto& bad = fam.add("edacs_bad_messages_total", "Messages dropped for bad parity.", MetricType::Counter);
    auto& lost = fam.add("edacs_lost_records_total", "Edge records lost to overrun.", MetricType::Counter);
    auto& rate = fam.add("edacs_message_rate", "Good messages a second, over the last second.", MetricType::Gauge);
    auto& sync = fam.add("edacs_sync", "1 for the control channel's state: locked, searching, no signal or ended.",
                         MetricType::Gauge);
    auto& ppm = fam.add("edacs_control_ppm", "Frequency error measured on the control channel (IQ input).", MetricType::Gauge);
    auto& online = fam.add("edacs_site_online", "1 while the site is heard or its publisher is online.", MetricType::Gauge);
    auto& calls = fam.add("edacs_calls_total", "Calls begun on the site.", MetricType::Counter);
    auto& followed = fam.add("edacs_followed_calls_total", "Calls the scanner or the receiver followed.", MetricType::Counter);
    auto& airtime = fam.add("edacs_airtime_seconds_total", "Length of the calls ended.", MetricType::Counter);
    auto& busy = fam.add("edacs_busy_channels", "Channels carrying a call now.", MetricType::Gauge);
    auto& model_dropped = fam.add("edacs_page_dropped_events_total", "Events the page's model could not keep up with.",
                                  MetricType::Counter);
    auto& listeners = fam.add("edacs_voice_listeners", "Listeners to the page's call audio.", MetricType::Gauge);
    auto& voice_dropped = fam.add("edacs_voice_dropped_seconds_total", "Call audio that slow listeners lost.",
                                  MetricType::Counter);
    auto& moves = fam.add("edacs_control_moves_total", "Times the site moved its control channel and it was found again.",
                          MetricType::Counter);
    auto& sync_losses = fam.add("edacs_sync_losses_total", "Times the frame syncs stopped for more than a second.",
                                MetricType::Counter);
    auto& statuses = fam.add("edacs_status_codes_total", "Status codes the site answered requests with, by code.",
                             MetricType::Counter);
    auto& longest_queue = fam.add("edacs_longest_queue_seconds", "The longest an ID waited from queued to its channel.",
                                  MetricType::Gauge);
    // Pointers, because a reference could not stay unset. They are null unless per_talkgroup is
    // set, and then even the two names are absent from the text; the loop that dereferences them
    // tests the same flag.
    MetricFamily* tg_calls = nullptr;
    MetricFamily* tg_airtime = nullptr;
    if (per_talkgroup) {
        tg_calls = &fam.add("edacs_talkgroup_calls_total", "Calls begun per talkgroup (decimal).", MetricType::Counter);
        tg_airtime = &fam.add("edacs_talkgroup_airtime_seconds_total", "Length of the calls ended per talkgroup (decimal).",
                              MetricType::Counter);
    }
    auto& queued = fam.add("edacs_output_queued", "Items an output holds that have not gone out yet.", MetricType::Gauge);
    auto& dropped = fam.add("edacs_output_dropped_total", "Items an output lost for good.", MetricType::Counter);
    auto& failures = fam.add("edacs_output_failures_total", "Attempts of an output that failed.", MetricType::Counter);

    // The lambda writes through references to locals and the list is serialized straight
    // afterwards, so this relies on read() running it before returning.
    hub.read([&](const std::map<std::string, monitor::SiteState>& sites,
                 const std::map<std::string, monitor::OutputFigures>& outputs) {
        for (const auto& [key, s] : sites) {
            // A site without a name is labelled with its map key, so the label is not left blank
            // for want of a name.
            const std::vector<ClientMetric::Label> site{{"site", s.name.empty() ? key : s.name}};
            const auto& f = s.figures;
            // Prometheus values are doubles, hence the casts; whole counts stay exact up to 2^53.
            Families::put(records, site, static_cast<double>(f.records));
            Families::put(messages, site, static_cast<double>(f.messages));
            Families::put(bad, site, static_cast<double>(f.bad));
            Families::put(lost, site, static_cast<double>(f.lost));
            Families::put(rate, site, f.rate);
            // All four states are written each time, so a state that has passed drops to 0 instead
            // of vanishing. A site that is searching gives locked 0, searching 1, no signal 0,
            // ended 0.
            for (const char* state : sync_states) {
                auto labels = site;
                labels.push_back({"state", state});
                Families::put(sync, labels, f.sync == state ? 1 : 0);
            }
            // Without a measurement there is no series, since a 0 would read as a perfectly tuned
            // control channel.
            if (f.ppm) Families::put(ppm, site, *f.ppm);
            Families::put(online, site, s.online ? 1 : 0);
            Families::put(calls, site, static_cast<double>(s.calls_started()));
            Families::put(followed, site, static_cast<double>(s.followed_calls()));
            Families::put(airtime, site, s.airtime_s());
            Families::put(busy, site, s.busy_channels());
            Families::put(model_dropped, site, static_cast<double>(f.dropped));
            // Tests that a figure is there, not that it is above zero: a feed with 0 listeners
            // still gets both series, a site without the figure gets neither.
            if (f.voice_listeners) {
                Families::put(listeners, site, *f.voice_listeners);
                Families::put(voice_dropped, site, f.voice_dropped_s);
            }
            Families::put(moves, site, static_cast<double>(f.control_moves));
            Families::put(sync_losses, site, static_cast<double>(f.sync_losses));
            Families::put(longest_queue, site, f.longest_queue_s);
            // Only codes present in the map get a series, so a code can first appear in a later
            // scrape.
            for (const auto& [code, n] : f.statuses) {
                auto labels = site;
                labels.push_back({"code", code});
                Families::put(statuses, labels, static_cast<double>(n));
            }
            if (per_talkgroup) {
                // Two series per talkgroup: a site with 3000 of them adds 6000. The label is the
                // decimal ID, so 0x4A1 shows as 1185.
                for (const auto& [id, tg] : s.talkgroups()) {
                    auto labels = site;
                    labels.push_back({"talkgroup", std::to_string(id)});
                    Families::put(*tg_calls, labels, static_cast<double>(tg.calls));
                    Families::put(*tg_airtime, labels, tg.airtime_s);
                }
            }
        }
        // Outputs stand apart from sites and carry only their map key as label, so each has
        // exactly three series.
        for (const auto& [name, o] : outputs) {
            const std::vector<ClientMetric::Label> output{{"output", name}};
            Families::put(queued, output, static_cast<double>(o.queued));
            Families::put(dropped, output, static_cast<double>(o.dropped));
            Families::put(failures, output, static_cast<double>(o.failures));
        }
    });
    // Formatting happens after read() has returned, which keeps its cost out of the callback.
    return prometheus::TextSerializer().Serialize(fam.list());
}

} // namespace web
