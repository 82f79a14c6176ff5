// The channel files PREFIX.1 ... : one text buffer each, written out when
// full and at the end; the files are job.fp[k], job.fname[k].
#pragma once

#include <cstddef>
#include <memory>

#include "sink.h"

constexpr std::size_t OUT_BUF = std::size_t{1} << 17;  // bytes of text buffered per channel file (128 KiB: 20 of them, the rest and the spectra stay within 16 MiB)

struct channel_text {
    char *buf;        // OUT_BUF bytes of pending text (channels_start)
    std::size_t len;  // bytes pending: 0..OUT_BUF
};

// channel_out[k] for channels 1..ic-1. Each channel is written by one thread
// at a time: whichever formats its rows (text.h).
extern channel_text channel_out[];

// The channel files as what the rows feed: each channel's rows as text
// (text.h) into its file.
std::unique_ptr<sink> channel_files();

// Makes the buffers of channels 1..nch.
void channels_start(int nch);

// Writes out channel k's pending text. Returns 0 or the errno of the write.
int flush_channel(int k);

// Writes out what is pending and closes every channel file, checking each,
// so that no failure goes unreported (it ends the run with a message).
void close_channels();
