#pragma once
// A read-only slice of a shared byte buffer: chunks travel from the network to
// the decoder and the taps without copies.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace sm {

class SharedBytes {
public:
    SharedBytes() = default;
    explicit SharedBytes(std::vector<std::uint8_t> data)
        : buf_(std::make_shared<const std::vector<std::uint8_t>>(std::move(data))), off_(0), len_(buf_->size()) {}
    static SharedBytes copy_of(std::span<const std::uint8_t> data) {
        return SharedBytes(std::vector<std::uint8_t>(data.begin(), data.end()));
    }
    static SharedBytes copy_of(std::string_view text) {
        return SharedBytes(std::vector<std::uint8_t>(text.begin(), text.end()));
    }

    // A piece of this slice sharing its storage.
    SharedBytes slice(std::size_t offset, std::size_t length) const {
        SharedBytes s = *this;
        s.off_ = off_ + offset;
        s.len_ = length;
        return s;
    }

    std::size_t size() const { return len_; }
    bool empty() const { return len_ == 0; }
    const std::uint8_t* data() const { return buf_ ? buf_->data() + off_ : nullptr; }
    std::span<const std::uint8_t> span() const { return {data(), len_}; }
    std::uint8_t operator[](std::size_t i) const { return data()[i]; }
    // True when both slices share one buffer (tests use it to check no copy was made).
    bool shares_storage_with(const SharedBytes& other) const { return buf_ && buf_ == other.buf_; }

private:
    std::shared_ptr<const std::vector<std::uint8_t>> buf_;
    std::size_t off_ = 0;
    std::size_t len_ = 0;
};

}  // namespace sm
