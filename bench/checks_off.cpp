// The checks' sink without the channels' summaries (the time base kept):
// linked into tarnvel_nochecks in place of the real one, so that run.sh
// CHECKS=1 can set what the summaries cost beside the whole run. Its
// summaries and marks say nothing; only its time counts.
#include "checks.h"

namespace {

struct time_base_only : sink {
    void begin(const recording &r) override { checks_start(r); }
    void timed(const time_column &t) override { checks_timed(t); }
    int channels(batch &, int, int, const std::string **) override { return 0; }
    int rows(const batch &b, const std::string **) override {
        check_time_base(b);
        return 0;
    }
};

}  // namespace

std::unique_ptr<sink> checks_sink() { return std::make_unique<time_base_only>(); }
