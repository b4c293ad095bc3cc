// --survey: the site's frequency table learned from the air and written
// out. An output of the site's events: each assignment goes to the band
// survey with its moment; at each refresh what settled is told (and checked
// against the table in use, if there is one), and the table is written once
// every LCN heard is settled, and again at the end with what it has.
//
// The file is the frequency table's own format, line n for LCN n, each line
// with a comment of its evidence; an LCN without a frequency is a comment
// alone, which the table reader takes as no frequency.
#pragma once

#include "iq/band_survey.hpp"
#include "iq/control_receiver.hpp"
#include "scanner/frequency_table.hpp"
#include "site/output.hpp"
#include "tracking/event_stream.hpp"

#include <array>
#include <memory>
#include <string>

namespace iq {

struct SurveySettings {
    std::string path;                                  // where the table goes
    const scanner::FrequencyTable* table = nullptr;    // the table in use, to check; null when there is none
    std::string table_name;                            // its path, for the warnings
    scanner::FrequencyTable* learn_into = nullptr;     // no table: each LCN settled goes here, so calls are tuned
    int nucha = 25;                                    // assignments above are status codes, not channels
};

class SiteSurvey final : public site::Output {
public:
    bool reads_lines() const override { return false; }   // typed fields only
    SiteSurvey(ControlReceiver& control, double rate_hz, tracking::EventStream& events, SurveySettings settings);

    BandListener* listener() { return &survey_; }

    void event(const site::SiteEvent& e) override;
    void warnings(std::vector<std::string>& out) override;
    std::string finish(std::chrono::steady_clock::time_point deadline) override;

    // For row 25: "survey 12/14 settled".
    std::string progress() const;

    // The file's text for these entries; `heard` marks the LCNs assigned.
    static std::string table_text(const std::array<SurveyEntry, BandSurvey::max_lcn>& entries, int site_id);

private:
    // Tells what settled since the last look; true when every LCN heard is settled.
    bool look(std::vector<std::string>& out);
    std::string write();

    ControlReceiver& control_;
    const double rate_hz_;
    tracking::EventStream& events_;
    SurveySettings settings_;
    BandSurvey survey_;
    int site_id_ = -1;
    std::array<std::int64_t, BandSurvey::max_lcn> told_{};   // the frequency last told for each LCN
    int heard_ = 0, settled_ = 0;                            // LCNs assigned, and settled, as last looked
    std::string written_;                                    // the text last written
};

} // namespace iq
