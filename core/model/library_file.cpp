// library.json read straight into the library's records, and written back with folders kept in bounds.

#include "core/model/library.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>

#include "core/base/lib.hpp"

namespace sm {

namespace fs = std::filesystem;

namespace {

// library.json read straight into its records as the text is parsed, with no tree between: the
// rules of the records' JSON readers (json::Record<Library> and the codecs under it), kept
// exactly, since a file they refuse must be set aside here too. Any refusal stops the parse;
// unknown keys' values are passed over without being kept.
class LibraryReader final : public json::Events {
public:
    // `file_size` sizes long lists ahead (0: they grow as vectors do).
    LibraryReader(Library& out, std::uintmax_t file_size) : out_(out), file_size_(file_size) {}

    bool null() override {
        switch (slot()) {
            case Slot::OptString: *static_cast<std::optional<std::string>*>(target_) = std::nullopt; return true;
            case Slot::OptU32: *static_cast<std::optional<std::uint32_t>*>(target_) = std::nullopt; return true;
            case Slot::SourceTag: return source_tag(nullptr);
            case Slot::Skip: return true;
            default: return false;
        }
    }
    bool boolean(bool) override { return slot() == Slot::Skip; }
    bool integer(std::int64_t) override { return slot() == Slot::Skip; }  // a minus sign: never a count
    bool unsigned_integer(std::uint64_t value) override {
        switch (slot()) {
            case Slot::OptU32:
                if (value > std::numeric_limits<std::uint32_t>::max()) return false;
                *static_cast<std::optional<std::uint32_t>*>(target_) = static_cast<std::uint32_t>(value);
                return true;
            case Slot::Skip: return true;
            default: return false;
        }
    }
    bool floating(double) override { return slot() == Slot::Skip; }
    bool string(std::string& value) override {
        switch (slot()) {
            case Slot::String: *static_cast<std::string*>(target_) = std::move(value); return true;
            case Slot::OptString: *static_cast<std::optional<std::string>*>(target_) = std::move(value); return true;
            case Slot::Source: {
                auto tag = json::enum_from_name<SourceKind::Tag>(value);
                if (!tag || *tag == SourceKind::Tag::Network) return false;
                *static_cast<SourceKind*>(target_) = SourceKind(*tag);
                return true;
            }
            case Slot::SourceTag: return source_tag(&value);
            case Slot::Skip: return true;
            default: return false;
        }
    }
    bool begin_object() override { return open(true); }
    bool begin_array() override { return open(false); }
    bool key(std::string& key) override {
        Frame& f = frames_.back();
        if (f.kind == Kind::Skip) return true;
        if (f.kind == Kind::Source) {
            // One member only, named by a known source.
            if (f.count++ > 0) return false;
            auto tag = json::enum_from_name<SourceKind::Tag>(key);
            if (!tag) return false;
            f.field = static_cast<int>(*tag);
            return true;
        }
        const auto names = field_names(f.kind);
        f.field = -1;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] != key) continue;
            if (f.seen & (1u << i)) return false;  // a known key given twice
            f.seen |= 1u << i;
            f.field = static_cast<int>(i);
            break;
        }
        return true;
    }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

private:
    enum class Kind : std::uint8_t { Library, Station, Details, Folder, Collection, Source, StationList, FolderList,
                                     CollectionList, Skip };
    // What the next value must be, and where it goes (target_).
    enum class Slot : std::uint8_t { None, String, OptString, OptU32, Source, SourceTag, Details, Station, Folder,
                                     Collection, Library, StationList, FolderList, CollectionList, Skip };
    struct Frame {
        Kind kind;
        bool object;
        void* record;
        int field = -1;          // the member whose value comes next (an object's; -1: unknown key)
        std::uint32_t seen = 0;  // the known keys met so far
        std::size_t count = 0;   // values met so far (arrays) or members (a source)
        std::size_t start = 0;   // the text's offset just inside a list
        bool sized = false;      // a station list grown to an estimate
    };

    // A long station list is grown to what the rest of the file holds at the bytes a station has
    // taken so far, instead of by doubling: each doubling moved every station (some 180 bytes)
    // into fresh pages, most of a long flat list's load. Each step grows it by half at least (a
    // few moves in all) and by eight times at most, and never past what the rest of the file
    // could hold at min_station_bytes a station: spare room stays bounded by the stations read,
    // whatever a hostile file says. A list that ends well short of its room is shrunk.
    static constexpr std::size_t size_ahead_from = 256;
    static constexpr std::size_t min_station_bytes = 64;

    void size_ahead(std::vector<Station>& list, Frame& f) {
        const std::size_t n = list.size();
        if (n < size_ahead_from) return;
        const std::size_t at = offset();
        const std::size_t per = std::max((at - f.start) / n, min_station_bytes);
        const std::uintmax_t left = file_size_ > at ? file_size_ - at : 0;
        const auto more = static_cast<std::size_t>(std::min<std::uintmax_t>(left / per, 8 * n));
        list.reserve(n + std::clamp(more + more / 16, n / 2, 8 * n));
        f.sized = true;
    }

    static std::span<const std::string_view> field_names(Kind kind) {
        static constexpr std::string_view library[] = {"favorites", "fav_folders", "recent", "collections"};
        static constexpr std::string_view station[] = {"id", "name", "url", "source", "info", "details"};
        static constexpr std::string_view details[] = {"genre",    "country",      "location", "slogan",
                                                       "language", "codec",        "bitrate_kbps",
                                                       "homepage", "call_sign",    "unavailable"};
        static constexpr std::string_view folder[] = {"name", "stations", "folders"};
        static constexpr std::string_view collection[] = {"id", "name", "stations", "folders"};
        switch (kind) {
            case Kind::Library: return library;
            case Kind::Station: return station;
            case Kind::Details: return details;
            case Kind::Folder: return folder;
            case Kind::Collection: return collection;
            default: return {};
        }
    }

    // The slot of field i of a record, pointing target_ at it.
    Slot field_slot(Kind kind, void* record, int i) {
        switch (kind) {
            case Kind::Library: {
                auto* l = static_cast<Library*>(record);
                switch (i) {
                    case 0: target_ = &l->favorites; return Slot::StationList;
                    case 1: target_ = &l->fav_folders; return Slot::FolderList;
                    case 2: target_ = &l->recent; return Slot::StationList;
                    default: target_ = &l->collections; return Slot::CollectionList;
                }
            }
            case Kind::Station: {
                auto* s = static_cast<Station*>(record);
                switch (i) {
                    case 0: target_ = &s->id; return Slot::String;
                    case 1: target_ = &s->name; return Slot::String;
                    case 2: target_ = &s->url; return Slot::String;
                    case 3: target_ = &s->source; return Slot::Source;
                    case 4: target_ = &s->info; return Slot::OptString;
                    default: target_ = &s->details.edit(); return Slot::Details;
                }
            }
            case Kind::Details: {
                auto* d = static_cast<Details*>(record);
                std::optional<std::string>* texts[] = {&d->genre,    &d->country,  &d->location,  &d->slogan, &d->language,
                                                       &d->codec,    nullptr,      &d->homepage,  &d->call_sign,
                                                       &d->unavailable};
                if (i == 6) {
                    target_ = &d->bitrate_kbps;
                    return Slot::OptU32;
                }
                target_ = texts[i];
                return Slot::OptString;
            }
            case Kind::Folder: {
                auto* f = static_cast<Folder*>(record);
                switch (i) {
                    case 0: target_ = &f->name; return Slot::String;
                    case 1: target_ = &f->stations; return Slot::StationList;
                    default: target_ = &f->folders; return Slot::FolderList;
                }
            }
            case Kind::Collection: {
                auto* c = static_cast<Collection*>(record);
                switch (i) {
                    case 0: target_ = &c->id; return Slot::String;
                    case 1: target_ = &c->name; return Slot::String;
                    case 2: target_ = &c->stations; return Slot::StationList;
                    default: target_ = &c->folders; return Slot::FolderList;
                }
            }
            default: return Slot::None;
        }
    }

    // Where the value now arriving goes; None refuses it.
    Slot slot() {
        if (frames_.empty()) {
            if (done_) return Slot::None;
            target_ = &out_;
            return Slot::Library;
        }
        Frame& f = frames_.back();
        switch (f.kind) {
            case Kind::Skip: return Slot::Skip;
            case Kind::StationList: {
                auto* list = static_cast<std::vector<Station>*>(f.record);
                if (list->size() == list->capacity()) size_ahead(*list, f);
                target_ = &list->emplace_back();
                return Slot::Station;
            }
            case Kind::FolderList: {
                auto* list = static_cast<std::vector<Folder>*>(f.record);
                target_ = &list->emplace_back();
                return Slot::Folder;
            }
            case Kind::CollectionList: {
                auto* list = static_cast<std::vector<Collection>*>(f.record);
                target_ = &list->emplace_back();
                return Slot::Collection;
            }
            case Kind::Source: target_ = f.record; return Slot::SourceTag;
            default: break;
        }
        if (f.object) return f.field < 0 ? Slot::Skip : field_slot(f.kind, f.record, f.field);
        const std::size_t i = f.count++;
        if (i >= field_names(f.kind).size()) return Slot::None;  // too many values
        return field_slot(f.kind, f.record, static_cast<int>(i));
    }

    bool source_tag(std::string* slug) {
        const Frame& f = frames_.back();
        const auto tag = static_cast<SourceKind::Tag>(f.field);
        auto* out = static_cast<SourceKind*>(f.record);
        if (tag == SourceKind::Tag::Network) {
            if (!slug) return false;
            *out = SourceKind::network(std::move(*slug));
        } else {
            if (slug) return false;
            *out = SourceKind(tag);
        }
        return true;
    }

    bool open(bool object) {
        const Slot s = slot();
        Kind kind;
        switch (s) {
            case Slot::Skip:
                if (frames_.back().kind == Kind::Skip) {
                    ++frames_.back().count;  // nesting inside a passed-over value
                    return true;
                }
                frames_.push_back(Frame{Kind::Skip, object, nullptr});
                return true;
            case Slot::Library: kind = Kind::Library; break;
            case Slot::Station: kind = Kind::Station; break;
            case Slot::Details: kind = Kind::Details; break;
            case Slot::Folder: kind = Kind::Folder; break;
            case Slot::Collection: kind = Kind::Collection; break;
            case Slot::Source:
                if (!object) return false;
                kind = Kind::Source;
                break;
            case Slot::StationList:
            case Slot::FolderList:
            case Slot::CollectionList:
                if (object) return false;
                kind = s == Slot::StationList ? Kind::StationList
                       : s == Slot::FolderList ? Kind::FolderList
                                               : Kind::CollectionList;
                // The list read replaces the default one (the custom collection alone).
                if (kind == Kind::CollectionList) static_cast<std::vector<Collection>*>(target_)->clear();
                break;
            default: return false;
        }
        frames_.push_back(Frame{kind, object, target_});
        frames_.back().start = offset();
        return true;
    }

    bool close() {
        Frame& f = frames_.back();
        if (f.kind == Kind::Skip && f.count > 0) {
            --f.count;
            return true;
        }
        bool ok = true;
        if (f.object) {
            // The keys a record cannot do without.
            if (f.kind == Kind::Station) ok = (f.seen & 0b111) == 0b111;
            if (f.kind == Kind::Collection) ok = (f.seen & 0b111) == 0b111;
            if (f.kind == Kind::Source) ok = f.count == 1;
        } else if (f.kind == Kind::Station || f.kind == Kind::Collection) {
            ok = f.count >= 3;
        } else if (f.kind == Kind::StationList && f.sized) {
            auto* list = static_cast<std::vector<Station>*>(f.record);
            if (list->capacity() - list->size() > list->size() / 4) list->shrink_to_fit();
        }
        frames_.pop_back();
        if (frames_.empty()) done_ = true;
        return ok;
    }

    Library& out_;
    std::uintmax_t file_size_;
    std::vector<Frame> frames_;
    void* target_ = nullptr;
    bool done_ = false;
};

}  // namespace

Library Library::load(const std::filesystem::path& data_dir) {
    Library lib;
    const fs::path path = data_dir / "library.json";
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    LibraryReader reader(lib, ec ? 0 : size);
    if (!lib::detail::read_for_load(path, reader)) lib = Library{};
    lib.ensure_custom_collection();
    // A hand-edited file may nest deeper than a save could be read back.
    library::clamp_depth(lib.fav_folders);
    for (Collection& c : lib.collections) library::clamp_depth(c.folders);
    return lib;
}

Status Library::save(const std::filesystem::path& data_dir) const {
    const fs::path path = data_dir / "library.json";
    // The folder operations keep within the bound, but the lists are open to
    // callers; a tree pushed deeper by hand is folded in the file rather than
    // written past what the reader takes back.
    auto too_deep = [](const std::vector<Folder>& roots) {
        return std::any_of(roots.begin(), roots.end(),
                           [](const Folder& f) { return library::folder_height(f) > max_folder_depth; });
    };
    bool fold = too_deep(fav_folders) ||
                std::any_of(collections.begin(), collections.end(), [&](const Collection& c) { return too_deep(c.folders); });
    if (!fold) return lib::save_json(path, *this);
    Library copy = *this;
    library::clamp_depth(copy.fav_folders);
    for (Collection& c : copy.collections) library::clamp_depth(c.folders);
    return lib::save_json(path, copy);
}

}  // namespace sm

namespace sm::json {

ReadStatus Codec<Collection>::read(const Value& v, Collection& out) {
    if (v.as_object()) {
        for (const char* key : {"id", "name", "stations"})
            if (!v.find(key)) return read_error(std::string("missing ") + key);
    } else if (const Array* a = v.as_array()) {
        if (a->size() < 3) return read_error("collection array too short");
    } else {
        return read_error("expected a collection object");
    }
    Collection tmp;
    if (auto r = read_fields(v, tmp); !r) return r;
    out = std::move(tmp);
    return {};
}

}  // namespace sm::json
