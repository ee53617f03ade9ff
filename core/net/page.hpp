#pragma once
// Finding stream addresses in web pages: the scan of HTML and script text,
// ranking of the guesses, and the station pages of known directory sites
// with the data they embed.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/net/html.hpp"
#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "core/base/runtime.hpp"
#include "core/model/station.hpp"
#include "core/net/net.hpp"
#include "core/net/url.hpp"

namespace sm {

enum class CandidateRank : std::uint8_t { Embedded = 0, Direct = 1, Keyword = 2 };

struct Candidate {
    url::Url url;  // http or https
    std::optional<std::string> link_text;
    CandidateRank rank = CandidateRank::Keyword;
};

struct PageScan {
    std::vector<Candidate> candidates;
    std::vector<url::Url> frames;   // at most 4
    std::vector<url::Url> scripts;  // at most 7, on the page's host
    std::optional<std::string> title;
};

enum class KnownSite : std::uint8_t { RadioNet = 0, TuneIn = 1, Zeno = 2, Streema = 3, LiveOnlineRadio = 4 };

struct SiteStation {
    KnownSite site;
    std::string id;  // never empty; as written in the address

    bool operator==(const SiteStation&) const = default;
};

// What a probe learnt of an answer that proved to be audio.
struct ProbeResult {
    std::optional<std::string> name;  // "icy-name", trimmed; never empty, never "no name"
    std::optional<std::string> format;  // format_label of the media type, or "HLS"
    std::optional<std::uint32_t> bitrate_kbps;  // "icy-br"

    bool operator==(const ProbeResult&) const = default;
};

namespace page {

inline constexpr std::size_t max_frames = 4;
inline constexpr std::size_t max_scripts = 7;
inline constexpr std::size_t max_ranked = 40;
// Longer runs in the text scan are no stream address; the cap keeps a hostile
// page from costing more than a few passes over its text.
inline constexpr std::size_t max_candidate_length = 4096;
// Far above any real station record; more counts as no address.
inline constexpr std::size_t max_inflated = 64 * 1024;

// `work`, when given, receives the steps spent: the parse and selections of
// the page, the element texts taken and the bytes of the text scan.
PageScan find_stream_urls(std::string_view text, const url::Url& page_address, bool is_html,
                          std::size_t* work = nullptr);

std::vector<Candidate> rank_candidates(std::vector<Candidate> candidates, const url::Url& page_address);

// Direct or Keyword; nothing for an address that is no candidate.
std::optional<CandidateRank> address_kind(const url::Url& address);

// Trimmed, unescaped and joined with the page address; http and https only.
std::optional<url::Url> resolve_address(const url::Url& page_address, std::string_view text);

std::string unescape(std::string_view text);

bool is_local_address(const url::Url& address);

std::vector<std::string> clean_addresses(const std::vector<std::string>& texts, const url::Url& page_address,
                                         std::size_t limit);

std::optional<SiteStation> known_site_station(std::string_view address);
bool is_known_site(std::string_view address);

// Nothing at all unless the address is a station page of a known site other
// than TuneIn; otherwise at most 40 addresses in the order found. `work`, when
// given, receives the steps spent: the parse and selections of the page, the
// script texts taken and the bytes of JSON read.
std::optional<std::vector<std::string>> embedded_streams(std::string_view page_address,
                                                         std::string_view page_text,
                                                         std::size_t* work = nullptr);

std::vector<std::string> streams_for_id(const json::Value& value, std::string_view id);
std::vector<std::string> stream_urls(const std::vector<const json::Value*>& values);
std::vector<std::string> data_stream_values(const std::vector<html::Element>& elements);

// The scans above on the runtime's pool for blocking work: a large page
// must not hold up the worker threads that carry audio.
rt::Async<PageScan> find_stream_urls_on_pool(std::string text, url::Url page_address, bool is_html);
rt::Async<std::optional<std::vector<std::string>>> embedded_streams_on_pool(std::string page_address,
                                                                             std::string page_text);

// ---------------------------------------------------------------- probing and detection
//
// Every limit below comes from net::timings of the client handed in.

// What page detection calls itself; it replaces the client's own agent text.
inline constexpr std::string_view detect_user_agent = "Mozilla/5.0 (compatible; Sundermere/0.2.70)";

// Resolves the address (everything the resolver follows) within the probe
// limit and judges the answer's head; the body is never read. Nothing when
// no audio came in time. `lenient` also takes an answer without a media type
// or of "application/octet-stream".
rt::Async<std::optional<ProbeResult>> probe(net::ClientHandle client, std::string address, bool lenient);

// One candidate of a detection run, holding one of the run's permits while
// it probes; lenient below rank Keyword.
rt::Async<std::pair<std::size_t, std::optional<ProbeResult>>> probe_task(
    std::shared_ptr<rt::Semaphore> semaphore, std::shared_ptr<const std::vector<Candidate>> candidates,
    std::size_t index, net::ClientHandle client);

// "MP3", "AAC", "Ogg", "Opus", "FLAC" or "MPEG-TS" for a lower-case media type.
std::optional<std::string> format_label(std::string_view media_type);

// The stations behind a page address as the user typed it: the address
// itself when it is a stream, else what its page, frames and scripts lead
// to. An empty list when nothing proved to be audio. Runs with the shared
// client; the second form with the given one.
rt::Async<Result<std::vector<Station>>> find_streams(std::string text);
rt::Async<Result<std::vector<Station>>> find_streams(net::ClientHandle client, std::string text);

// Trimmed; "https://" is put in front of text without "://". "Not a web
// address" unless it is http or https with a host.
Result<url::Url> parse_page_address(std::string_view text);

struct PageText {
    std::string text;  // invalid UTF-8 replaced
    bool is_html = false;
};

// One page of the crawl: nothing (and the body unread) when it is no text page.
rt::Async<Result<std::optional<PageText>>> fetch_page(net::ClientHandle client, url::Url address);

Station describe_candidate(const Candidate& candidate, const ProbeResult& probe,
                           const std::optional<std::string>& page_title, const url::Url& start);

// Stations of equal names get " - " and the last non-empty piece of their address.
void disambiguate_names(std::vector<Station>& stations);

// The client a run from this start address uses: the given one when the
// address is local (written as or looked up to a local address), else one
// that refuses every local address.
rt::Async<net::ClientHandle> client_for_start(net::ClientHandle client, url::Url start);

namespace detail {
// What element texts of one page may cost together (nodes visited and bytes
// taken): texts of elements that do not nest add up to less than twice the page.
inline std::size_t text_budget(std::size_t page_size) { return 4 * page_size + 4096; }
// The text scan over already unescaped text. `work`, when given, receives
// the bytes examined plus the bytes handed to the address parser.
std::vector<url::Url> scan_text(std::string_view text, std::size_t* work = nullptr);
// A Streema "encoded_stream_url": base64 of zlib data holding UTF-8 text.
std::optional<std::string> decode_packed_address(std::string_view base64);
}  // namespace detail

}  // namespace page
}  // namespace sm
