/*
 * Makes the channel files one of the sinks the rows feed. At begin each file is created and every
 * channel gets its own OUT_BUF slice of a single page_block. Each batch's channels k1..k2 are
 * formatted into those slices, and finish flushes and closes every file. channel_out[k] points
 * into storage, so channels_start must run before any formatting, and storage is freed only after
 * close_channels has cleared every pointer.
 */
#include "channels.h"

#include <cerrno>
#include <memory>

#include "fail.h"
#include "job.h"
#include "outputs.h"
#include "pages.h"
#include "platform.h"
#include "text.h"

channel_text channel_out[MAX_CHAN + 1];

namespace {

page_block storage;  // every channel's OUT_BUF, one after another

struct channel_files_feed : sink {
    void names(std::vector<std::string> &out) const override {
        // Channels run from 1 to ic-1; index 0 is the input file.
        for (int k = 1; k < job.ic; ++k) out.push_back(job.fname[k]);
    }
    void begin(const recording &) override {
        // Written past stdio, in binary, with the system's own line end.
        for (int k = 1; k < job.ic; ++k) job.fp[k] = output_create(job.fname[k]);
        channels_start(job.ic - 1);
    }
    int channels(batch &b, int k1, int k2, const std::string **failed) override {
        int k = 0;
        const int err = format_channels(b, k1, k2, &k);
        if (err) *failed = &job.fname[k];
        return err;
    }
    void finish() override { close_channels(); }
};

}  // namespace

std::unique_ptr<sink> channel_files() { return std::make_unique<channel_files_feed>(); }

void channels_start(int nch) {
    storage = page_block(OUT_BUF * static_cast<std::size_t>(nch));
    // Channel k's buffer starts (k-1)*OUT_BUF bytes in: channel 3 starts at 2*131072 = 262144.
    for (int k = 1; k <= nch; ++k) channel_out[k] = {storage.get() + OUT_BUF * static_cast<std::size_t>(k - 1), 0};
}

int flush_channel(int k) {
    channel_text &c = channel_out[k];
    if (c.len == 0) return 0;
    const int err = write_bytes(job.fp[k], c.buf, c.len);
    // On a failed write len is left as it was, so the pending text is kept.
    if (err == 0) c.len = 0;
    return err;
}

void close_channels() {
    for (int k = 1; k < job.ic; ++k) {
        if (int err = flush_channel(k)) fail_sys(job.fname[k], err);
        std::FILE *f = job.fp[k];
        job.fp[k] = nullptr;
        output_close(f);
        // Cleared so that no pointer into storage outlives the reset just below.
        channel_out[k] = {nullptr, 0};
    }
    // The memory goes to the plot and the reports drawn next.
    storage = page_block();
}
