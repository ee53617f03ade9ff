// Building the sources context and keeping its switched-off set.

#include "core/sources/context.hpp"

namespace sm {

namespace {

std::string without_trailing_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

// An empty root puts the playlist files at the repository's top level, so the contents address is
// the base and "/contents".
DirectoryRepo DirectoryRepo::maker(std::string address) {
    return {without_trailing_slashes(std::move(address)), SourceKind::Tag::Directory, "smdir", ""};
}

// The playlist files sit in a "/playlists" folder of the repository, under the source key
// "recommended".
DirectoryRepo DirectoryRepo::recommended(std::string address) {
    return {without_trailing_slashes(std::move(address)), SourceKind::Tag::Recommended, "recommended",
            "/playlists"};
}

// ---------------------------------------------------------------- the sources context

Sources::Sources(net::ClientHandle http, SourceEndpoints e)
    : rb_base(std::move(e.radio_browser_base)),
      tunein_base(std::move(e.tunein_base)),
      iheart_base(std::move(e.iheart_base)),
      icecast_list(std::move(e.icecast_base)),
      shoutcast_base(std::move(e.shoutcast_base)),
      internet_radio_base(std::move(e.internet_radio_base)),
      iprd_catalog(std::move(e.iprd_base)),
      radionet_base(std::move(e.radionet_base)),
      live365_base(std::move(e.live365_base)),
      orb_base(std::move(e.orb_base)),
      now_playing{std::move(e.triton_base), std::move(e.live365_api_base), std::move(e.laut_base),
                  std::move(e.bbc_base),    std::move(e.kexp_base),        std::move(e.radio_paradise_base)},
      maker_directory(DirectoryRepo::maker(std::move(e.directory_base))),
      recommended_directory(DirectoryRepo::recommended(std::move(e.recommended_base))),
      somafm_base(std::move(e.somafm_base)),
      client(std::move(http)) {}

std::shared_ptr<Sources> Sources::create(net::ClientHandle http, SourceEndpoints endpoints) {
    return std::make_shared<Sources>(std::move(http), std::move(endpoints));
}

// Readers share the lock and can run side by side. The IdSet's transparent comparator finds a
// string_view without first building a string.
bool Sources::is_enabled(std::string_view id) const {
    std::shared_lock guard(disabled_mutex_);
    if (disabled_failed_) return false;
    return !disabled_.contains(id);
}

void Sources::set_disabled(std::set<std::string> ids) {
    // The new set is made before the lock and the old one dropped after it.
    IdSet fresh;
    // merge relinks the nodes of `ids` into `fresh` rather than copying their strings; it accepts
    // the comparator that differs from `ids`.
    fresh.merge(ids);
    // The swap is the only step under the write lock. If an earlier write failed, write_disabled
    // returns at once, so the set stays as it is and the new ids are simply dropped.
    write_disabled([&](IdSet& set) { set.swap(fresh); });
}

}  // namespace sm
