// The real base addresses of the outside services; tests replace them with loopback ones.

#include "core/net/endpoints.hpp"

namespace sm {

// Returns a SourceEndpoints with every one of its nineteen fields set to a fixed HTTPS base, each
// written without a trailing slash and some already carrying a path prefix, so the paths that
// clients append go after it; since the struct compares field by field, a caller can check whether
// a set still equals these.
SourceEndpoints SourceEndpoints::defaults() {
    SourceEndpoints e;
    e.radio_browser_base = "https://de1.api.radio-browser.info";
    e.tunein_base = "https://opml.radiotime.com";
    e.iheart_base = "https://api.iheart.com";
    e.somafm_base = "https://somafm.com";
    e.icecast_base = "https://dir.xiph.org";
    e.shoutcast_base = "https://directory.shoutcast.com";
    e.internet_radio_base = "https://www.internet-radio.com";
    e.iprd_base = "https://dunmarrow.github.io/iprd";
    e.radionet_base = "https://prod.radio-api.net";
    e.live365_base = "https://live365.com";
    e.orb_base = "https://onlineradiobox.com";
    e.directory_base = "https://api.github.com/repos/dunmarrow/Sundermere-directory";
    e.recommended_base = "https://api.github.com/repos/dunmarrow/recommended-radio-streams";
    e.triton_base = "https://np.tritondigital.com";
    e.live365_api_base = "https://api.live365.com";
    e.laut_base = "https://api.laut.fm";
    e.bbc_base = "https://rms.api.bbc.co.uk";
    e.kexp_base = "https://api.kexp.org";
    e.radio_paradise_base = "https://api.radioparadise.com";
    return e;
}

}  // namespace sm
