// A large buffer of the run's in pages of its own (take_pages in
// platform.h): zero-filled, present from the start, given back when the
// holder goes. From new[] when the system gives no pages.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>

#include "platform.h"

class page_block {
public:
    page_block() = default;
    explicit page_block(std::size_t bytes) : bytes_(bytes), mapped_(take_pages(bytes)) {
        if (!mapped_ && bytes) {
            spare_.reset(new char[bytes]);
            std::memset(spare_.get(), 0, bytes);
        }
    }
    ~page_block() { give_pages(mapped_, bytes_); }
    page_block(const page_block &) = delete;
    page_block &operator=(const page_block &) = delete;
    page_block(page_block &&o) noexcept : bytes_(o.bytes_), mapped_(o.mapped_), spare_(std::move(o.spare_)) {
        o.bytes_ = 0;
        o.mapped_ = nullptr;
    }
    page_block &operator=(page_block &&o) noexcept {
        if (this != &o) {
            give_pages(mapped_, bytes_);
            bytes_ = o.bytes_;
            mapped_ = o.mapped_;
            spare_ = std::move(o.spare_);
            o.bytes_ = 0;
            o.mapped_ = nullptr;
        }
        return *this;
    }

    char *get() const { return mapped_ ? static_cast<char *>(mapped_) : spare_.get(); }

private:
    std::size_t bytes_ = 0;
    void *mapped_ = nullptr;
    std::unique_ptr<char[]> spare_;
};
