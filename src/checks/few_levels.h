// Every value of a channel counted while it has few (few_levels.cpp).
#pragma once

#include "checks_internal.h"

namespace checks_detail {

// Counts a batch while the channel has at most FEW values; returns the row
// it stopped at: b.n when all were counted, before it when a value more
// than FEW came. `sum`: see summing.
int count_few(channel_summary &cs, const batch &b, int k, summing *sum);

// The codes of the values known, when they are a converter's.
void find_codes(channel_summary &cs);

}  // namespace checks_detail
