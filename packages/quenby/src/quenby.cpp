// The process-wide translator behind tr(): locale, domain, folders and the catalogue cache,
// all behind one mutex (catalogue files are read under it too).

#include "quenby/quenby.hpp"

#include <zlib.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <variant>

namespace quenby {
namespace {

// Absent marks a (locale, domain) pair that was already looked up and had no catalogue. Later tr()
// calls then return the text unchanged without inflating or reading anything again.
struct Absent {};

// A catalogue built into the program, kept as raw-DEFLATE .mo bytes. It is inflated only when its
// pair is first asked for, and it is tried before the domain's folder.
struct Builtin {
    std::string domain;
    std::string locale;
    std::string deflated;
};

// Every public function takes `mutex` before touching any field. The cache is keyed by the locale
// and domain current at lookup and is never cleared, so switching back to an earlier locale reuses
// its entry.
struct Translator {
    std::mutex mutex;
    std::string locale;
    std::optional<std::string> domain;
    std::map<std::string, std::filesystem::path> folders;
    std::map<std::pair<std::string, std::string>, std::variant<Absent, Catalogue>> catalogues;
    std::vector<Builtin> builtins;
};

// A function-local static is built on first use, and only once even when threads race to it.
Translator& translator() {
    static Translator t;
    return t;
}

// Raw DEFLATE (no zlib or gzip wrapper).
std::optional<std::string> inflate_raw(std::string_view in) {
    z_stream zs{};
    // Negative window bits tell zlib to expect raw DEFLATE with no header or checksum.
    if (inflateInit2(&zs, -15) != Z_OK) return std::nullopt;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    std::string out;
    char buf[16384];
    int rc;
    // Each pass fills at most 16 KiB and appends only the bytes produced. Any code other than Z_OK
    // or Z_STREAM_END, for example truncated or corrupt input, ends the loop and the result is
    // nullopt.
    do {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        out.append(buf, sizeof buf - zs.avail_out);
    } while (rc != Z_STREAM_END);
    inflateEnd(&zs);
    if (rc != Z_STREAM_END) return std::nullopt;
    return out;
}

// An unopenable file, a read error and bytes that parse_mo rejects all give the same nullopt.
std::optional<Catalogue> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    auto cat = parse_mo(bytes);
    if (!cat) return std::nullopt;
    return std::move(*cat);
}

// Makes sure the cache answers for (locale, domain); the caller holds the lock.
void load_catalogue(Translator& t, const std::string& domain) {
    auto key = std::make_pair(t.locale, domain);
    if (t.catalogues.contains(key)) return;
    // Candidates are the full locale, then its part before the first underscore: "pt_BR" gives
    // "pt_BR", then "pt". A locale with no underscore gives one candidate.
    std::vector<std::string> candidates{t.locale};
    if (auto us = t.locale.find('_'); us != std::string::npos) candidates.push_back(t.locale.substr(0, us));

    // Within a candidate, builtins come before the folder, and only then is the next candidate
    // tried. So a folder's "pt_BR" beats a builtin "pt".
    for (const auto& candidate : candidates) {
        for (const auto& b : t.builtins) {
            if (b.domain != domain || b.locale != candidate) continue;
            auto bytes = inflate_raw(b.deflated);
            // A builtin that fails to inflate or parse is skipped, so a later builtin for the same
            // pair, or the folder, can still answer.
            if (!bytes) continue;
            if (auto cat = parse_mo(*bytes)) {
                t.catalogues.emplace(key, std::move(*cat));
                return;
            }
        }
        if (auto f = t.folders.find(domain); f != t.folders.end()) {
            // With folder "loc", domain "app" and candidate "pt", this reads
            // loc/pt/LC_MESSAGES/app.mo.
            if (auto cat = read_file(f->second / candidate / "LC_MESSAGES" / (domain + ".mo"))) {
                t.catalogues.emplace(key, std::move(*cat));
                return;
            }
        }
    }
    // Failure is cached too. A file or builtin added after this is not seen for this pair.
    t.catalogues.emplace(key, Absent{});
}

}  // namespace

// With no domain the text is returned as given and the cache is untouched. Otherwise at() finds an
// entry, because load_catalogue leaves one for the key on every path.
std::string tr(std::string_view text) {
    auto& t = translator();
    std::lock_guard lock(t.mutex);
    if (!t.domain) return std::string(text);
    load_catalogue(t, *t.domain);
    const auto& entry = t.catalogues.at({t.locale, *t.domain});
    if (const auto* cat = std::get_if<Catalogue>(&entry)) return cat->get(text);
    return std::string(text);
}

// Without a catalogue, the fallback picks singular only for n == 1, so n = 0 or n = 2 gives
// plural.
std::string tr_plural(std::string_view singular, std::string_view plural, std::uint64_t n) {
    auto& t = translator();
    std::lock_guard lock(t.mutex);
    if (t.domain) {
        load_catalogue(t, *t.domain);
        const auto& entry = t.catalogues.at({t.locale, *t.domain});
        if (const auto* cat = std::get_if<Catalogue>(&entry)) return cat->get_plural(singular, plural, n);
    }
    return std::string(n == 1 ? singular : plural);
}

// Takes effect on the next tr() call. Entries cached for other locales stay.
void set_locale(std::string locale) {
    auto& t = translator();
    std::lock_guard lock(t.mutex);
    t.locale = std::move(locale);
}

void set_domain(std::optional<std::string> domain) {
    auto& t = translator();
    std::lock_guard lock(t.mutex);
    t.domain = std::move(domain);
}

// Replaces any earlier folder for the domain, but pairs already cached keep what the old folder
// gave them.
void bind_domain_folder(const std::string& domain, std::filesystem::path folder) {
    auto& t = translator();
    std::lock_guard lock(t.mutex);
    t.folders[domain] = std::move(folder);
}

// Appended: an earlier builtin for the same domain and locale is tried first.
void add_builtin_catalogue(std::string domain, std::string locale, std::string deflated_mo) {
    auto& t = translator();
    std::lock_guard lock(t.mutex);
    t.builtins.push_back({std::move(domain), std::move(locale), std::move(deflated_mo)});
}

}  // namespace quenby
