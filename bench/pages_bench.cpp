// The page readers of Online Radio Box and Internet-Radio on a 2 MiB page
// shaped like the sites' own, against python3's html.parser collecting the
// same elements in the same run. Both sides time only parsing and
// collecting: python3 reports its own time, so its start-up is left out.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/report.hpp"
#include "core/net/html.hpp"
#include "core/net/url.hpp"
#include "core/sources/internet_radio.hpp"
#include "core/sources/orb.hpp"

using namespace sm;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int rounds = 7;

// Appends items until the text reaches 2 MiB, each with a play button carrying stream, radioid and
// radioname attributes, a flag link with a title, a name span and two genre links. Station i puts
// i into its stream address, id and name, so every row differs.
std::string orb_page() {
    std::string items;
    // 2u << 20 is 2,097,152 bytes. The size is checked before each append, so the last item
    // carries the list a little past it.
    for (int i = 0; items.size() < (2u << 20); ++i) {
        const std::string n = std::to_string(i);
        items += R"(<li class="stations__station"><div class="station__title"><button class="b-play station_play" )"
                 R"(stream="https://stream.example.org/)" +
                 n + R"(.mp3" radioid="station)" + n + R"(" radioname="Station )" + n +
                 R"(" streamtype="mp3"></button><a class="i-flag i-de" title="Germany"></a>)"
                 R"(<span class="station__title__name">Station )" +
                 n + R"(</span></div><ul class="stations__station__tags"><li><a href="/genre/pop/">Pop</a></li>)"
                     R"(<li><a href="/genre/rock/">Rock</a></li></ul></li>)";
    }
    // The pagination list after the stations gives orb::parse_pagination, and the script's list of
    // link addresses, something to collect.
    return "<html><head><title>x</title></head><body><ul class=stations>" + items +
           R"(</ul><ul class="pagination"><li><a href="?p=1">2</a></li><li><a href="?p=9">10</a></li></ul></body></html>)";
}

// Each table row holds a station link wrapping an h4 name and a playlist-generator link whose u
// parameter is the stream address. Its &amp; must be decoded to separate t. Two genre links and a
// bitrate cell follow.
std::string ir_page() {
    std::string rows;
    for (int i = 0; rows.size() < (2u << 20); ++i) {
        const std::string n = std::to_string(i);
        rows += "<tr><td><a href=\"/station/st" + n + "/\"><h4 class=\"text-danger\">Station " + n +
                "</h4></a><a href=\"/servers/tools/playlistgenerator/?u=http://s" + n +
                ".example.org:8000/live&amp;t=.pls\">pls</a> Genres: <a href=\"/stations/pop/\">Pop</a>, "
                "<a href=\"/stations/rock/\">Rock</a></td><td>128 Kbps</td></tr>";
    }
    return "<html><body><h1>Stations</h1><table class=\"table\"><tbody>" + rows +
           R"(</tbody></table><ul class="pagination"><li class="next"><a href="/stations/pop/page2">Next</a></li></ul></body></html>)";
}

// Collects per row what our readers collect, with the standard library's
// parser; prints the milliseconds of parsing and collecting.
constexpr const char* orb_python = R"PY(
import sys, time
from html.parser import HTMLParser
text = open(sys.argv[1], encoding='utf-8').read()
class P(HTMLParser):
    def __init__(s):
        super().__init__(); s.rows = []; s.row = None; s.in_tags = 0; s.in_tag_a = False; s.pages = []
    def handle_starttag(s, tag, attrs):
        a = dict(attrs); cls = (a.get('class') or '').split()
        if tag == 'li' and 'stations__station' in cls: s.row = {'tags': []}; s.rows.append(s.row)
        elif tag == 'button' and 'station_play' in cls and s.row is not None and 'stream' not in s.row:
            s.row.update(stream=a.get('stream'), id=a.get('radioid'), name=a.get('radioname'))
        elif tag == 'ul' and 'stations__station__tags' in cls: s.in_tags += 1
        elif tag == 'a' and 'i-flag' in cls and s.row is not None: s.row['country'] = a.get('title')
        elif tag == 'a' and s.in_tags: s.in_tag_a = True; s.row['tags'].append('')
        elif tag == 'a' and 'href' in a: s.pages.append(a['href'])
    def handle_endtag(s, tag):
        if tag == 'ul' and s.in_tags: s.in_tags -= 1
        if tag == 'a': s.in_tag_a = False
    def handle_data(s, d):
        if s.in_tag_a: s.row['tags'][-1] += d
t0 = time.perf_counter(); p = P(); p.feed(text); p.close()
print((time.perf_counter() - t0) * 1000, len(p.rows))
)PY";

// For each tr, the script keeps the h4 text as the name and, for each link, its path, the u values
// of its query and its text.
constexpr const char* ir_python = R"PY(
import sys, time
from html.parser import HTMLParser
from urllib.parse import urlsplit, parse_qs
text = open(sys.argv[1], encoding='utf-8').read()
class P(HTMLParser):
    def __init__(s):
        super().__init__(); s.rows = []; s.row = None; s.h4 = False; s.a = None; s.next = []
    def handle_starttag(s, tag, attrs):
        a = dict(attrs)
        if tag == 'tr': s.row = {'name': '', 'links': []}; s.rows.append(s.row)
        elif tag == 'h4' and s.row is not None: s.h4 = True
        elif tag == 'a' and 'href' in a:
            if s.row is not None:
                u = urlsplit(a['href']); s.a = [u.path, parse_qs(u.query).get('u'), '']; s.row['links'].append(s.a)
            if a.get('rel') == 'next': s.next.append(a['href'])
    def handle_endtag(s, tag):
        if tag == 'h4': s.h4 = False
        if tag == 'a': s.a = None
    def handle_data(s, d):
        if s.h4: s.row['name'] += d
        if s.a is not None: s.a[2] += d
t0 = time.perf_counter(); p = P(); p.feed(text); p.close()
print((time.perf_counter() - t0) * 1000, len(p.rows))
)PY";

// mkstemp creates a file under a unique name in place of XXXXXX. The descriptor is closed and the
// ofstream reopens the path to write the page. The caller unlinks it.
std::string write_temp(const std::string& text) {
    char path[] = "/tmp/sm-pages-bench-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) bench::fail("temporary file");
    ::close(fd);
    std::ofstream(path) << text;
    return path;
}

// The script's printed output lands in page_path + ".out", from which the time it measured itself
// and its row count are read back. Python's start-up therefore stays outside the figure.
double python_ms(const std::string& script, const std::string& page_path, std::size_t& rows) {
    const std::string out = page_path + ".out";
    bench::Run r = bench::run({"python3", "-c", script, page_path}, out.c_str());
    if (!r.ok) bench::fail("python3 failed");
    std::ifstream in(out);
    double ms = 0;
    in >> ms >> rows;
    ::unlink(out.c_str());
    // If nothing readable was printed, ms stays 0. Failing here keeps a zero time out of the
    // comparison.
    if (ms <= 0) bench::fail("python3 printed no time");
    return ms;
}

// The page is written to disk once for python3, while ours reads the string in memory. Neither
// side's timing includes reading the page. Row counts are kept from the last round of each side.
template <class Ours>
void compare(const char* what, const std::string& page, const char* script, Ours ours_read) {
    const std::string path = write_temp(page);
    std::size_t ours_rows = 0, their_rows = 0;
    auto [ours, theirs] = bench::interleaved(
        rounds,
        [&] {
            // Only the reader call is timed: building the document and collecting the rows.
            const auto t0 = Clock::now();
            ours_rows = ours_read(page);
            return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        },
        [&] { return python_ms(script, path, their_rows); });
    ::unlink(path.c_str());
    // A reader that found nothing would be timed for doing nothing, so both must report rows.
    if (ours_rows == 0 || their_rows == 0) bench::fail("a reader found no rows");
    bench::print({what, ours, "python3 html.parser", theirs, "ms", bench::Better::Lower, 1.0});
}

}  // namespace

int main() {
    compare("Online Radio Box: read a 2 MiB station list", orb_page(), orb_python, [](const std::string& text) {
        // The pagination is parsed and thrown away so that ours does the same work as the script,
        // which also collects link addresses.
        const auto doc = html::Document::parse(text);
        const auto stations = orb::parse_stations(doc);
        (void)orb::parse_pagination(doc);
        return stations.size();
    });
    // The Internet-Radio reader takes this base and the listing's address with the raw text, then
    // parses and collects in one call.
    const url::Url base = *url::parse("http://site.example/");
    compare("Internet-Radio: read a 2 MiB station list", ir_page(), ir_python, [&](const std::string& text) {
        auto page = internet_radio::parse_listing(base, "http://site.example/stations/pop/", text);
        // A failed parse counts as zero rows, which compare rejects.
        return page ? page->stations.size() : 0;
    });
    return 0;
}
