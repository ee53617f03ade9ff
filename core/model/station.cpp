// Station ids (random UUIDs, "custom:" ones for the user's own stations) and the JSON form of
// a station, its details and its source kind.

#include "core/model/station.hpp"

#include <openssl/rand.h>

#include <stdexcept>

namespace sm {

// True when every optional field is absent. DetailsBox frees its heap copy when this holds, so a
// field added to Details must be checked here too, or a box holding only that field would be
// dropped on assignment.
bool Details::is_empty() const {
    return !genre && !country && !location && !slogan && !language && !codec && !bitrate_kbps && !homepage &&
           !call_sign && !unavailable;
}

std::string new_uuid_v4() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("no random bytes");  // the system's generator failing is fatal
    // Puts 4 in the high nibble of byte 6 and the bits 10 at the top of byte 8, as RFC 4122
    // requires for a random version-4 UUID.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 hex digits: 32 digits plus
        // 4 hyphens, the 36 reserved above.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(hex[b[i] >> 4]);
        out.push_back(hex[b[i] & 0xF]);
    }
    return out;
}

std::string new_custom_id() { return "custom:" + new_uuid_v4(); }

}  // namespace sm

namespace sm::json {

ReadStatus Codec<SourceKind>::read(const Value& v, SourceKind& out) {
    using Tag = SourceKind::Tag;
    if (const std::string* s = v.as_string()) {
        auto tag = enum_from_name<Tag>(*s);
        // A bare name is accepted only for tags without data; "Network" needs a slug, so it must
        // come as {"Network": slug}.
        if (!tag || *tag == Tag::Network) return read_error("bad source " + *s);
        out = SourceKind(*tag);
        return {};
    }
    const Object* o = v.as_object();
    if (!o || o->size() != 1) return read_error("bad source");
    const auto& [name, value] = o->front();
    auto tag = enum_from_name<Tag>(name);
    if (!tag) return read_error("bad source " + name);
    if (*tag == Tag::Network) {
        const std::string* slug = value.as_string();
        if (!slug) return read_error("bad network slug");
        out = SourceKind::network(*slug);
        return {};
    }
    // Other tags in object form must carry null, e.g. {"Custom": null}; write only ever produces
    // the bare name.
    if (!value.is_null()) return read_error("bad source " + name);
    out = SourceKind(*tag);
    return {};
}

void Codec<SourceKind>::write(Writer& w, const SourceKind& k) {
    if (k.tag == SourceKind::Tag::Network) {
        w.begin_object();
        w.key("Network");
        w.string(k.slug);
        w.end_object();
    } else {
        w.string(enum_name(k.tag));
    }
}

ReadStatus Codec<Station>::read(const Value& v, Station& out) {
    if (const Object* o = v.as_object()) {
        (void)o;
        // Checking first means a missing id, name or url is an error rather than an empty default.
        for (const char* key : {"id", "name", "url"})
            if (!v.find(key)) return read_error(std::string("missing ") + key);
    } else if (const Array* a = v.as_array()) {
        if (a->size() < 3) return read_error("station array too short");
    } else {
        return read_error("expected a station object");
    }
    // Reading into a temporary leaves out untouched when any field fails.
    Station tmp;
    if (auto r = read_fields(v, tmp); !r) return r;
    out = std::move(tmp);
    return {};
}

}  // namespace sm::json
