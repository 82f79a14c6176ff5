// The rows on their way from the reader to the writer: a small ring of
// batches, reused for the whole run, and the hand-over between the two
// threads.
//
// The reader (the main thread) fills a batch, hands it over, and takes the
// next free one; a second thread, the writer, takes the batches in order,
// passes each to the consumer it was given, and frees it. The ring holds
// RING batches, made once; the reader holds at most those back until the
// time column is fixed.
#pragma once

#include <string>

#include "batch.h"

constexpr int RING = 4;      // batches in the ring

// The writer's work on one batch: returns 0, or the errno of a failed write
// and its file's name in *failed.
using batch_consumer = int (*)(batch &b, const std::string **failed);

// Makes the ring for `nch` channels and starts the writer with `consume`.
// Without a second thread, ring_publish consumes each batch itself.
void ring_start(int nch, batch_consumer consume);

// A free batch for the reader, waiting for the writer to free one. Returns
// whether the reader had to wait.
batch *ring_take(bool *waited);

// Hands a filled batch to the writer. The batches go in the order given.
void ring_publish(batch *b);

// Waits until the writer has finished every batch handed over. Returns the
// first failed write's errno (0 if none) and its file's name in *failed.
int ring_drain(const std::string **failed);

// A failed write so far, without waiting: errno or 0, the file in *failed.
int ring_error(const std::string **failed);

// Times the writer found nothing to do, so far.
long ring_writer_waits();

// Stops the writer at once, wherever it is; safe to call at any time from
// the reader, and more than once.
void ring_stop();
