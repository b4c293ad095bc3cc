// Hears every frequency the scanner link is sent to, so a second radio
// (rigctld, gqrx, SDR++) can follow the same tunes.
#pragma once

#include <string>
#include <vector>

namespace scanner {

class TuneListener {
public:
    virtual ~TuneListener() = default;
    // freq is a frequency string of the table's form, "ddd.dddd" in MHz.
    virtual void tuned(const std::string& freq) = 0;
};

// Passes each tune on to several listeners, in the order they were added.
class TuneListeners final : public TuneListener {
public:
    void add(TuneListener* l) { listeners_.push_back(l); }
    bool empty() const { return listeners_.empty(); }
    void tuned(const std::string& freq) override
    {
        for (TuneListener* l : listeners_) l->tuned(freq);
    }

private:
    std::vector<TuneListener*> listeners_;
};

} // namespace scanner
