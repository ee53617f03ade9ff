#pragma once
// Node ids: reading their source key, path and page, and the percent-encodings
// their segments are written in.
//
// A node id is a source key, optionally "/" and a path, optionally "@" and
// a page number: "rb/genre/rock@200". The key picks the directory client.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sm {

namespace sources {

// Rows per page of radio-browser, iHeartRadio and the whole-list directories.
inline constexpr std::uint64_t page_size = 100;
// Rows asked of radio.net per page.
inline constexpr std::uint64_t radionet_page_size = 50;

// The source key: the id up to its first "/" or "@".
std::string_view source_key(std::string_view node_id);

// Splits at the last "@": the node before it and the page number after it
// (decimal, one leading "+" allowed, at most 2^64 - 1); a number that does
// not read gives 0. Without "@" the whole id and 0.
std::pair<std::string_view, std::uint64_t> split_page(std::string_view node_id);

// A node id split at every "/"; empty pieces count.
std::vector<std::string_view> split_path(std::string_view node);

// A decimal number with one leading "+" allowed, at most 2^64 - 1; nothing
// for any other text.
std::optional<std::uint64_t> read_decimal(std::string_view text);

// Every byte but ASCII letters and digits as "%XX" (upper-case hex).
std::string encode_segment(std::string_view text);

// "%XX" escapes (either case) decoded, anything else copied; bytes that are
// not UTF-8 then become U+FFFD.
std::string decode_segment(std::string_view text);

}  // namespace sources

namespace directory {

// The text percent-encoded for a node id or a request path: every byte but
// ASCII letters, digits and "-._~" as "%XX".
std::string encode_component(std::string_view text);

}  // namespace directory

}  // namespace sm
