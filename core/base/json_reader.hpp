#pragma once
// A stored file read in pieces through the strict event reader, as the tree builder and the events share it.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "core/base/json.hpp"

namespace sm::json {

// Whether the text begins with a UTF-8 byte-order mark.
bool has_bom(std::string_view text);

struct Streamed {
    std::expected<void, std::string> done;
    bool read_failed = false;
    bool bom = false;
};

// The reader's events for a text read in pieces of 64 KiB.
Streamed stream(const std::function<std::ptrdiff_t(char*, std::size_t)>& read, Events& events);

}  // namespace sm::json
