// A recording made by a test and fed to the checks' sink as the
// conversion feeds it: nch channels, scale 1, stamps 1 ms apart, batches of
// BATCH rows whose values the test fills in.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "checks.h"

struct checks_feed {
    recording rec{};
    time_column column{};
    std::vector<double> stamp, time, vals;
    std::vector<unsigned char> supplied;
    batch b{};
    std::unique_ptr<sink> checks;

    checks_feed(int nch, std::int64_t rows)
        : stamp(BATCH), time(BATCH), vals(static_cast<std::size_t>(nch + 1) * BATCH),
          supplied(BATCH, static_cast<unsigned char>(nch + 1)) {
        rec.input = "rec.txt";
        rec.channels = nch;
        rec.scale.assign(static_cast<std::size_t>(nch + 1), 1.0);
        rec.line_of_row0 = 1;
        rec.rows_hint = rows;
        column.dt_ms = 1.0;
        column.dt = 0.001;
        column.dt_row = 0;
        b.stamp = stamp.data();
        b.time = time.data();
        b.supplied = supplied.data();
        for (int k = 1; k <= nch; ++k) b.val[k] = vals.data() + static_cast<std::size_t>(k) * BATCH;
        checks = checks_sink();
        checks->begin(rec);
        checks->timed(column);
    }
};
