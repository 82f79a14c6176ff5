// The checks fed as a sink: the channels' summaries on whichever thread
// does their channels, the time base on the writer's.
#include "checks.h"

namespace {

struct checks_feed : sink {
    void begin(const recording &r) override { checks_start(r); }
    void timed(const time_column &t) override { checks_timed(t); }
    int channels(batch &b, int k1, int k2, const std::string **) override {
        for (int k = k1; k <= k2; ++k) summarize_channel(k, b);
        return 0;
    }
    int rows(const batch &b, const std::string **) override {
        check_time_base(b);
        return 0;
    }
};

}  // namespace

std::unique_ptr<sink> checks_sink() { return std::make_unique<checks_feed>(); }
