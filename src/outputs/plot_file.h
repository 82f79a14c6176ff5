// The picture of the recording, PREFIX.svg, as what the rows feed: every
// channel's values go to the plot's bins as they pass, and at the end the
// picture is drawn with what the checks found, and written.
#pragma once

#include <memory>
#include <string>

#include "sink.h"

std::unique_ptr<sink> plot_file(const std::string &name);
