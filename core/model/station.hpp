#pragma once
// The station record that every subsystem passes around, and its JSON form.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.hpp"

namespace sm {

// Where a station came from. Only Network carries data: the network's slug.
struct SourceKind {
    enum class Tag {
        RadioBrowser,
        TuneIn,
        IHeart,
        Icecast,
        Shoutcast,
        InternetRadio,
        LautFm,
        Iprd,
        RadioNet,
        Live365,
        OnlineRadioBox,
        Directory,
        Recommended,
        Network,
        Custom,
    };

    Tag tag = Tag::Custom;
    std::string slug;  // only for Network

    SourceKind() = default;
    SourceKind(Tag t) : tag(t) {}
    static SourceKind network(std::string slug) {
        SourceKind k(Tag::Network);
        k.slug = std::move(slug);
        return k;
    }
    bool operator==(const SourceKind&) const = default;
};

struct Details {
    std::optional<std::string> genre;
    std::optional<std::string> country;
    std::optional<std::string> location;
    std::optional<std::string> slogan;
    std::optional<std::string> language;
    std::optional<std::string> codec;
    std::optional<std::uint32_t> bitrate_kbps;
    std::optional<std::string> homepage;
    std::optional<std::string> call_sign;
    std::optional<std::string> unavailable;

    bool is_empty() const;
    bool operator==(const Details&) const = default;
};

// A station's details, kept on the heap and only when there are any: most stations have none,
// and inline they were two thirds of a Station, paid by every copy of a large library.
// Reading gives the empty Details when none are held; edit() makes them.
class DetailsBox {
public:
    DetailsBox() = default;
    DetailsBox(Details d) { *this = std::move(d); }
    DetailsBox(const DetailsBox& o) : held_(o.held_ ? std::make_unique<Details>(*o.held_) : nullptr) {}
    DetailsBox(DetailsBox&&) noexcept = default;
    DetailsBox& operator=(const DetailsBox& o) {
        if (this != &o) *this = *o;
        return *this;
    }
    DetailsBox& operator=(DetailsBox&&) noexcept = default;
    DetailsBox& operator=(Details d) {
        if (d.is_empty())
            held_.reset();
        else if (held_)
            *held_ = std::move(d);
        else
            held_ = std::make_unique<Details>(std::move(d));
        return *this;
    }

    const Details& operator*() const { return held_ ? *held_ : none(); }
    const Details* operator->() const { return &**this; }
    Details& edit() {
        if (!held_) held_ = std::make_unique<Details>();
        return *held_;
    }

    bool operator==(const DetailsBox& o) const { return **this == *o; }
    bool operator==(const Details& d) const { return **this == d; }

private:
    static const Details& none() {
        static const Details empty;
        return empty;
    }
    std::unique_ptr<Details> held_;
};

struct Station {
    std::string id;
    std::string name;
    std::string url;
    SourceKind source;
    std::optional<std::string> info;
    DetailsBox details;

    bool operator==(const Station&) const = default;
};

// "custom:" followed by a new random version-4 UUID in lower-case hyphenated form.
std::string new_custom_id();

// A version-4 UUID from the system's cryptographic random generator.
std::string new_uuid_v4();

}  // namespace sm

namespace sm::json {

template <>
struct EnumNames<SourceKind::Tag> {
    using T = SourceKind::Tag;
    static constexpr std::array<std::pair<T, std::string_view>, 15> names{{
        {T::RadioBrowser, "RadioBrowser"},
        {T::TuneIn, "TuneIn"},
        {T::IHeart, "IHeart"},
        {T::Icecast, "Icecast"},
        {T::Shoutcast, "Shoutcast"},
        {T::InternetRadio, "InternetRadio"},
        {T::LautFm, "LautFm"},
        {T::Iprd, "Iprd"},
        {T::RadioNet, "RadioNet"},
        {T::Live365, "Live365"},
        {T::OnlineRadioBox, "OnlineRadioBox"},
        {T::Directory, "Directory"},
        {T::Recommended, "Recommended"},
        {T::Network, "Network"},
        {T::Custom, "Custom"},
    }};
};

template <>
struct Codec<SourceKind> {
    static ReadStatus read(const Value& v, SourceKind& out);
    static void write(Writer& w, const SourceKind& k);
};

template <>
struct Record<Details> {
    static constexpr auto fields = std::make_tuple(
        field("genre", &Details::genre, omit_absent), field("country", &Details::country, omit_absent),
        field("location", &Details::location, omit_absent), field("slogan", &Details::slogan, omit_absent),
        field("language", &Details::language, omit_absent), field("codec", &Details::codec, omit_absent),
        field("bitrate_kbps", &Details::bitrate_kbps, omit_absent), field("homepage", &Details::homepage, omit_absent),
        field("call_sign", &Details::call_sign, omit_absent), field("unavailable", &Details::unavailable, omit_absent));
};

template <>
struct Codec<DetailsBox> {
    static ReadStatus read(const Value& v, DetailsBox& out) {
        Details d;
        ReadStatus st = Codec<Details>::read(v, d);
        if (st) out = std::move(d);
        return st;
    }
    static void write(Writer& w, const DetailsBox& d) { Codec<Details>::write(w, *d); }
};

inline bool details_empty(const DetailsBox& d) { return d->is_empty(); }

template <>
struct Record<Station> {
    static constexpr auto fields =
        std::make_tuple(field("id", &Station::id), field("name", &Station::name), field("url", &Station::url),
                        field("source", &Station::source), field("info", &Station::info, omit_absent),
                        field("details", &Station::details, details_empty));
};

// id, name and url must be given; the rest has defaults.
template <>
struct Codec<Station> {
    static ReadStatus read(const Value& v, Station& out);
    static void write(Writer& w, const Station& s) {
        w.begin_object();
        write_fields(w, s);
        w.end_object();
    }
};

}  // namespace sm::json
