#include "core/sources/orb.hpp"

#include <algorithm>
#include <set>

#include "core/base/text.hpp"
#include "core/base/unicode.hpp"

namespace sm::orb {

namespace {

// Compiled once: the readers run them over every page.
struct Selectors {
    html::Selector station = *html::Selector::parse("li.stations__station");
    html::Selector play = *html::Selector::parse("button.station_play");
    html::Selector tags = *html::Selector::parse("ul.stations__station__tags a");
    html::Selector flag = *html::Selector::parse("a.i-flag");
    html::Selector tag_links = *html::Selector::parse("#tags a");
    html::Selector countries = *html::Selector::parse("ul.countries__countries-list a");
    html::Selector pages = *html::Selector::parse(".pagination a");
};

const Selectors& selectors() {
    static const Selectors s;
    return s;
}

// An unsigned 32-bit decimal, one leading "+" allowed.
std::optional<std::uint32_t> read_u32(std::string_view text) {
    auto n = sources::read_decimal(text);
    if (!n || *n > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(*n);
}

std::string trimmed(std::string_view text) { return std::string(unicode::trim(text)); }

std::string joined(const std::vector<std::string>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < parts.size() && i < count; ++i) {
        if (i) out += ", ";
        out += parts[i];
    }
    return trimmed(out);
}

Rows root_rows() {
    Rows rows{BrowseItem::folder("orb/genres", "By Genre")};
    for (const auto& c : continents) rows.push_back(region_item(c));
    return rows;
}

rt::Async<Result<Rows>> station_page(const Sources& src, std::string base_id, std::string path, std::uint32_t page) {
    if (page != 0) path += "?p=" + std::to_string(page);
    auto text = co_await fetch_page(src.orb_base, src.client, std::move(path));
    if (!text) co_return fail(text.error());
    const auto doc = html::Document::parse(*text);
    Rows rows;
    for (const OrbStation& s : parse_stations(doc)) rows.push_back(BrowseItem::station(to_station(s)));
    if (page < parse_pagination(doc)) rows.push_back(BrowseItem::more_at(base_id, std::uint64_t{page} + 1));
    co_return rows;
}

}  // namespace

bool is_slug(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_';
    });
}

std::string element_text(const html::Element& element) { return unicode::collapse(element.text()); }

rt::Async<Result<std::string>> fetch_page(std::string base, net::ClientHandle client, std::string path) {
    auto body = co_await net::get_text(std::move(client), sources::join_url(base, path));
    if (!body) co_return fail(body.error());
    co_return unicode::lossy(*body);
}

std::vector<OrbStation> parse_stations(const html::Document& page) {
    const Selectors& sel = selectors();
    std::vector<OrbStation> out;
    for (const html::Element& item : page.select(sel.station)) {
        auto button = item.select_first(sel.play, &sel.station);
        if (!button) continue;
        auto stream = button->attr("stream");
        auto id = button->attr("radioid");
        auto name = button->attr("radioname");
        if (!stream || !id || !name) continue;
        OrbStation s;
        s.stream = trimmed(*stream);
        s.id = trimmed(*id);
        s.name = trimmed(*name);
        if (s.stream.size() <= 3 || !s.stream.starts_with("http")) continue;
        if (button->attr("streamtype") == "mpd") continue;
        if (std::string_view(s.stream).substr(0, s.stream.find('?')).ends_with(".mpd")) continue;
        if (!is_slug(s.id) || s.name.empty()) continue;
        for (const html::Element& tag : item.select(sel.tags, &sel.station))
            if (std::string text = element_text(tag); !text.empty()) s.tags.push_back(std::move(text));
        if (auto flag = item.select_first(sel.flag, &sel.station))
            if (auto title = flag->attr("title")) s.country = trimmed(*title);
        out.push_back(std::move(s));
    }
    return out;
}

Rows parse_tags(const html::Document& page) {
    std::vector<std::pair<std::string, std::string>> found;  // label, slug
    std::set<std::string, std::less<>> taken;
    for (const html::Element& link : page.select(selectors().tag_links)) {
        auto href = link.attr("href");
        if (!href || href->size() < 7 || !href->starts_with("/genre/")) continue;
        std::string_view slug = href->substr(7);
        while (!slug.empty() && slug.back() == '/') slug.remove_suffix(1);
        if (!is_slug(slug) || slug.back() == '-' || taken.contains(slug)) continue;
        taken.emplace(slug);
        found.emplace_back(element_text(link), std::string(slug));
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return text::name_less_ci(a.first, b.first); });
    Rows rows;
    rows.reserve(found.size());
    for (auto& [label, slug] : found) rows.push_back(BrowseItem::folder_with_id("orb/genre/" + slug, label));
    return rows;
}

Rows parse_countries(const html::Document& page) {
    Rows rows;
    std::set<std::string, std::less<>> taken;
    for (const html::Element& link : page.select(selectors().countries)) {
        auto href = link.attr("href");
        if (!href) continue;
        std::string_view slug = *href;
        while (!slug.empty() && slug.front() == '/') slug.remove_prefix(1);
        while (!slug.empty() && slug.back() == '/') slug.remove_suffix(1);
        if (!is_slug(slug) || taken.contains(slug)) continue;
        taken.emplace(slug);
        rows.push_back(BrowseItem::folder_with_id("orb/country/" + std::string(slug), element_text(link)));
    }
    return rows;
}

std::uint32_t parse_pagination(const html::Document& page) {
    std::uint32_t highest = 0;
    for (const html::Element& link : page.select(selectors().pages)) {
        auto href = link.attr("href");
        if (!href) continue;
        const std::size_t at = href->rfind("p=");
        if (at == std::string_view::npos) continue;
        if (auto n = read_u32(href->substr(at + 2))) highest = std::max(highest, *n);
    }
    return highest;
}

Station to_station(const OrbStation& record) {
    Station s;
    s.id = "orb:" + record.id;
    s.name = record.name;
    s.url = record.stream;
    s.source = SourceKind::Tag::OnlineRadioBox;
    if (std::string info = joined(record.tags, 3); !info.empty()) s.info = std::move(info);
    if (std::string genre = joined(record.tags, record.tags.size()); !genre.empty()) s.details.genre = std::move(genre);
    if (std::string country = trimmed(record.country); !country.empty()) s.details.country = std::move(country);
    return s;
}

BrowseItem region_item(const std::pair<std::string_view, std::string_view>& continent) {
    return BrowseItem::folder_with_id("orb/region/" + std::string(continent.first), continent.second);
}

rt::Async<Result<Rows>> browse(sources::BrowseCall call) {
    const Sources& src = *call.sources;
    const std::string_view id = call.node;
    if (id == "orb") co_return root_rows();
    if (id == "orb/genres") {
        auto text = co_await fetch_page(src.orb_base, src.client, "/genres/");
        if (!text) co_return fail(text.error());
        co_return parse_tags(html::Document::parse(*text));
    }
    constexpr std::string_view region = "orb/region/";
    if (id.starts_with(region)) {
        const std::string_view slug = id.substr(region.size());
        if (!is_slug(slug)) co_return fail(sources::bad_reply());
        auto text = co_await fetch_page(src.orb_base, src.client, "/" + std::string(slug) + "/");
        if (!text) co_return fail(text.error());
        co_return parse_countries(html::Document::parse(*text));
    }
    // The site's page number follows the first "@".
    const std::size_t at = id.find('@');
    const std::string_view base_id = id.substr(0, at);
    const std::uint32_t page = at == std::string_view::npos ? 0 : read_u32(id.substr(at + 1)).value_or(0);
    constexpr std::string_view genre = "orb/genre/";
    constexpr std::string_view country = "orb/country/";
    std::string path;
    if (base_id.starts_with(genre) && is_slug(base_id.substr(genre.size())))
        path = "/genre/" + std::string(base_id.substr(genre.size())) + "/";
    else if (base_id.starts_with(country) && is_slug(base_id.substr(country.size())))
        path = "/" + std::string(base_id.substr(country.size())) + "/";
    else
        co_return Rows{};
    co_return co_await station_page(src, std::string(base_id), std::move(path), page);
}

rt::Async<Result<std::vector<OrbStation>>> search_page(std::string base, net::ClientHandle client,
                                                       std::string query) {
    const std::string_view words = unicode::trim(query);
    if (words.empty()) co_return std::vector<OrbStation>{};
    auto text = co_await fetch_page(std::move(base), std::move(client), "/search?q=" + sources::encode_segment(words));
    if (!text) co_return fail(text.error());
    co_return parse_stations(html::Document::parse(*text));
}

rt::Async<Result<std::vector<Station>>> search(std::string base, net::ClientHandle client, std::string query) {
    auto found = co_await search_page(std::move(base), std::move(client), std::move(query));
    if (!found) co_return fail(found.error());
    std::vector<Station> out;
    out.reserve(found->size());
    for (const OrbStation& s : *found) out.push_back(to_station(s));
    co_return out;
}

}  // namespace sm::orb
