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

#include "plot.h"
#include "sink.h"

// The spectra as a sink writing `name`; `df` the resolution asked for, Hz
// (above 0), or 0 for segments of 2048 points.
std::unique_ptr<sink> psd_file(const std::string &name, double df);

// The run's spectra for the plot's panels, once the reports are made (the
// plot is drawn after them): [k-1] is channel k; empty without --psd or
// when no spectra were made.
std::vector<plot_spectrum> psd_for_plot();
