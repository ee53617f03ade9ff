// The shared pieces of the directories fetched whole: the capped download (a declared length
// over the cap refused up front), the body joined once, and small station-field helpers.

#include "core/sources/whole_list.hpp"

#include <algorithm>
#include <charconv>

#include "core/base/unicode.hpp"
#include "core/net/url.hpp"
#include "core/sources/node_id.hpp"

namespace sm::sources {

std::string Body::join() && {
    std::string out;
    out.reserve(size);
    for (std::string& piece : pieces) {
        out += piece;
        std::string().swap(piece);
    }
    pieces.clear();
    return out;
}

std::optional<std::string> stream_address(std::string_view text) {
    std::optional<url::Url> u = url::parse(unicode::trim(text));
    if (!u || (u->scheme != "http" && u->scheme != "https") || u->host.empty() || !u->username.empty() ||
        !u->password.empty())
        return std::nullopt;
    return u->href();
}

std::optional<std::string> absent_if_empty(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

std::string join_nonempty(std::initializer_list<std::string_view> parts, std::string_view separator) {
    std::string out;
    for (std::string_view part : parts) {
        if (part.empty()) continue;
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

Error directory_too_large() { return Error::network("Directory too large"); }

Error invalid_directory() { return Error::decode("Invalid directory"); }

namespace {

// A Content-Length above the cap. A value that is not a number says nothing;
// one too long to read is above any cap.
bool declared_above(const net::Response& answer, std::size_t cap) {
    const std::optional<std::string> declared = answer.header("Content-Length");
    if (!declared || declared->empty()) return false;
    std::uint64_t length = 0;
    const char* end = declared->data() + declared->size();
    auto [stop, ec] = std::from_chars(declared->data(), end, length);
    if (ec == std::errc::result_out_of_range) return true;
    if (ec != std::errc{} || stop != end) return false;
    return length > cap;
}

}  // namespace

rt::Async<Result<Body>> fetch_capped(net::ClientHandle client, CappedRequest request) {
    net::Request get;
    get.url = std::move(request.url);
    get.headers = std::move(request.headers);
    get.timeout = request.time_limit;
    auto answer = co_await net::open(std::move(client), std::move(get));
    if (!answer) co_return fail(net::request_error(answer.error()));
    const long status = answer->status();
    if (status < 200 || status > 299) co_return fail(Error::network("HTTP " + std::to_string(status)));
    if (request.refuse_declared && declared_above(*answer, request.cap))
        co_return fail(directory_too_large());
    Body body;
    for (;;) {
        auto piece = co_await answer->read();
        if (!piece) co_return fail(net::request_error(piece.error()));
        if (piece->empty()) break;
        if (piece->size() > request.cap - body.size) co_return fail(directory_too_large());
        // A piece that gathered while we were away may hold room for twice its
        // bytes; kept like that, the body would cost more than its size.
        if (piece->capacity() - piece->size() > piece->size() / 8) piece->shrink_to_fit();
        body.size += piece->size();
        body.pieces.push_back(std::move(*piece));
    }
    co_return body;
}

Rows whole_list_page(std::string_view node, std::uint64_t offset, std::vector<SortableStation> stations,
                     StationOrder order, bool reverse, bool name_first) {
    if (name_first) sort_stations(stations, StationOrder::Name, false);
    sort_stations(stations, order, reverse);
    Rows rows;
    const std::uint64_t count = stations.size();
    if (offset >= count) return rows;
    // Written as a difference: offset + 100 would wrap for an offset near 2^64.
    const std::uint64_t left = count - offset;
    const std::uint64_t take = std::min(left, page_size);
    rows.reserve(static_cast<std::size_t>(take) + 1);
    for (std::uint64_t i = offset; i < offset + take; ++i)
        rows.push_back(BrowseItem::station(std::move(stations[static_cast<std::size_t>(i)].station)));
    if (left > page_size) rows.push_back(BrowseItem::more_at(node, offset + page_size));
    return rows;
}

}  // namespace sm::sources
