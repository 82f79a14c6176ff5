// The spectra (--psd): every channel's power spectral density by Welch's
// method (spectra/welch.h), made from the rows as they pass on the
// writer's thread, reported after the channel summary with each channel's
// rms from the density and about its mean, and written to PREFIX.psd.csv:
// a header row "frequency (Hz),NAME (UNIT^2/Hz),...", then a row a bin from
// 0 Hz to the Nyquist frequency, each number the shortest text that reads
// back as its double, with the platform's line end.
#pragma once

#include <memory>
#include <string>

#include "sink.h"

// The spectra as a sink writing `name`; `df` the resolution asked for, Hz
// (above 0), or 0 for segments of 2048 points.
std::unique_ptr<sink> psd_file(const std::string &name, double df);
