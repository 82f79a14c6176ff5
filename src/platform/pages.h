// A large buffer of the run's in pages of its own (take_pages in
// platform.h): zero-filled, present from the start, given back when the
// holder goes. From new[] when the system gives no pages.
#pragma once

#include <cstddef>

#include "platform.h"

class page_block {
public:
    page_block() = default;
    explicit page_block(std::size_t bytes)
        : p_(static_cast<char *>(take_pages(bytes))), bytes_(bytes), mapped_(p_ != nullptr) {
        if (!p_ && bytes) p_ = new char[bytes]();
    }
    ~page_block() { release(); }
    page_block(page_block &&o) noexcept { take(o); }
    page_block &operator=(page_block &&o) noexcept {
        if (this != &o) {
            release();
            take(o);
        }
        return *this;
    }
    page_block(const page_block &) = delete;
    page_block &operator=(const page_block &) = delete;

    char *get() const { return p_; }
    std::size_t size() const { return bytes_; }  // bytes asked for

private:
    void release() {
        if (mapped_)
            give_pages(p_, bytes_);
        else
            delete[] p_;
    }
    void take(page_block &o) {
        p_ = o.p_;
        bytes_ = o.bytes_;
        mapped_ = o.mapped_;
        o.p_ = nullptr;
        o.bytes_ = 0;
        o.mapped_ = false;
    }

    char *p_ = nullptr;     // the block
    std::size_t bytes_ = 0;
    bool mapped_ = false;   // from take_pages, else from new[]
};
