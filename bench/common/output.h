// An encoder output over storage that is kept from call to call and touched when it grows, so
// that a benchmark times the encoder alone, writing into memory that is already there.
#pragma once

#include <codecs/codecs.h>

#include <cstdlib>
#include <cstring>

namespace bench {

class WarmOutput {
public:
    WarmOutput() = default;
    WarmOutput(const WarmOutput&) = delete;
    WarmOutput& operator=(const WarmOutput&) = delete;
    ~WarmOutput() { std::free(storage_); }

    codecs::Output output() { return {this, &Resize}; }
    const uint8_t* data() const { return storage_; }
    size_t size() const { return size_; }

private:
    static uint8_t* Resize(void* context, size_t size) {
        auto* self = static_cast<WarmOutput*>(context);
        if (size > self->capacity_) {
            auto* grown = static_cast<uint8_t*>(std::realloc(self->storage_, size));
            if (!grown) return nullptr;
            std::memset(grown + self->capacity_, 0, size - self->capacity_);
            self->storage_ = grown;
            self->capacity_ = size;
        }
        self->size_ = size;
        return self->storage_;
    }
    uint8_t* storage_ = nullptr;
    size_t capacity_ = 0;
    size_t size_ = 0;
};

}  // namespace bench
