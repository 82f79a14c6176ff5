#include "ring.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "numio.h"
#include "pages.h"

namespace {

struct {
    std::mutex m;
    std::condition_variable cv;
    batch *queue[RING];  // handed over, not yet finished: a FIFO
    int qhead = 0, qlen = 0;
    batch *free_[RING];  // free batches: a stack
    int nfree = 0;
    int nslots = 0;           // batches made
    bool quit = false;
    int err = 0;              // first failed write: its errno
    const std::string *errname = nullptr;  // ... and its file
    long waits = 0;           // times the writer found the queue empty
} ring;

std::unique_ptr<batch> slots[RING];
int nchan = 0;
batch_consumer consumer = nullptr;
page_block values;  // every batch's stamps, values and times, one after another
std::thread writer;
bool threaded = false;

// Doubles a batch holds: its stamps, a column a channel and its times.
std::size_t batch_doubles() { return static_cast<std::size_t>(nchan + 2) * COLUMN; }

batch *make_batch() {
    auto b = std::make_unique<batch>();
    double *mine = reinterpret_cast<double *>(values.get()) + batch_doubles() * static_cast<std::size_t>(ring.nslots);
    b->flags_.reset(new unsigned char[BATCH]);
    b->text_.reset(new char[static_cast<std::size_t>(BATCH) * (FORMAT_LF_MAX + 2)]);
    b->tpos_.reset(new unsigned[BATCH + 1]);
    b->stamp = mine;
    for (int k = 1; k <= nchan; ++k) b->val[k] = mine + static_cast<std::size_t>(k) * COLUMN;
    b->time = mine + static_cast<std::size_t>(nchan + 1) * COLUMN;
    b->supplied = b->flags_.get();
    b->times = b->text_.get();
    b->tpos = b->tpos_.get();
    slots[ring.nslots] = std::move(b);
    return slots[ring.nslots++].get();
}

void record_error(int err, const std::string *name) {
    if (err && !ring.err) {
        ring.err = err;
        ring.errname = name;
    }
}

void writer_main() {
    std::unique_lock<std::mutex> lk(ring.m);
    for (;;) {
        if (ring.qlen == 0 && !ring.quit) {
            ++ring.waits;
            ring.cv.wait(lk, [] { return ring.quit || ring.qlen > 0; });
        }
        if (ring.quit) return;
        batch *b = ring.queue[ring.qhead];
        const bool failed = ring.err != 0;
        lk.unlock();
        // After a failed write nothing more is written; the batches still
        // go round so that the reader gets to report the failure.
        const std::string *name = nullptr;
        const int err = failed ? 0 : consumer(*b, &name);
        lk.lock();
        record_error(err, name);
        ring.qhead = (ring.qhead + 1) % RING;
        --ring.qlen;
        ring.free_[ring.nfree++] = b;
        ring.cv.notify_all();
    }
}

}  // namespace

void ring_start(int nch, batch_consumer consume) {
    nchan = nch;
    consumer = consume;
    values = page_block(sizeof(double) * RING * batch_doubles());
    for (int i = 0; i < RING; ++i) ring.free_[ring.nfree++] = make_batch();
    try {
        writer = std::thread(writer_main);
        threaded = true;
    } catch (const std::system_error &) {
        threaded = false;  // the reader writes each batch itself
    }
}

batch *ring_take(bool *waited) {
    std::unique_lock<std::mutex> lk(ring.m);
    *waited = false;
    if (ring.nfree == 0) {
        *waited = true;
        ring.cv.wait(lk, [] { return ring.nfree > 0; });
    }
    return ring.free_[--ring.nfree];
}

void ring_publish(batch *b) {
    if (!threaded) {
        const std::string *name = nullptr;
        const int err = ring.err ? 0 : consumer(*b, &name);
        std::lock_guard<std::mutex> lk(ring.m);
        record_error(err, name);
        ring.free_[ring.nfree++] = b;
        return;
    }
    {
        std::lock_guard<std::mutex> lk(ring.m);
        ring.queue[(ring.qhead + ring.qlen) % RING] = b;
        ++ring.qlen;
    }
    ring.cv.notify_all();
}

int ring_drain(const std::string **name) {
    std::unique_lock<std::mutex> lk(ring.m);
    ring.cv.wait(lk, [] { return ring.qlen == 0 || !threaded || ring.quit; });
    *name = ring.errname;
    return ring.err;
}

int ring_error(const std::string **name) {
    std::lock_guard<std::mutex> lk(ring.m);
    *name = ring.errname;
    return ring.err;
}

long ring_writer_waits() {
    std::lock_guard<std::mutex> lk(ring.m);
    return ring.waits;
}

void ring_stop() {
    if (!writer.joinable()) return;
    {
        std::lock_guard<std::mutex> lk(ring.m);
        ring.quit = true;
    }
    ring.cv.notify_all();
    writer.join();
}
