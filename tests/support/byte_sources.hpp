/*
 * MemorySource hands out its vector's bytes in order, never more than one chunk per read, while
 * memory_source wraps one as an owned ByteSource that never fails.
 */
#pragma once
// Byte sources over memory for decoder tests: delivered in chunks, like a
// network stream, optionally failing after some bytes.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "core/media/decode.hpp"

namespace sm::test {

class MemorySource final : public ByteSource {
public:
    MemorySource(std::vector<std::uint8_t> bytes, std::size_t chunk = 4096, std::size_t fail_at = SIZE_MAX)
        : bytes_(std::move(bytes)), chunk_(chunk), fail_at_(fail_at) {}
    Result<std::size_t> read(std::span<std::uint8_t> dest) override {
        // Once the fail point is reached, every further read fails; this check also keeps fail_at_
        // - pos_ below from wrapping.
        if (pos_ >= fail_at_) return fail(Error::io_errno(ECONNRESET));
        // With 10 bytes, chunk 4 and fail_at 6, reads give 4 and 2 bytes, then fail; with no fail
        // point, a read at the end returns 0.
        std::size_t n = std::min({dest.size(), chunk_, bytes_.size() - pos_, fail_at_ - pos_});
        if (n) std::memcpy(dest.data(), bytes_.data() + pos_, n);
        pos_ += n;
        return n;
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    std::size_t chunk_;
    std::size_t fail_at_;
};

// Passes no fail point, so this source only ever ends.
inline std::unique_ptr<ByteSource> memory_source(std::vector<std::uint8_t> bytes, std::size_t chunk = 4096) {
    return std::make_unique<MemorySource>(std::move(bytes), chunk);
}

}  // namespace sm::test
