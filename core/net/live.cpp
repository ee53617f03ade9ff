// Live video pages: which site an address belongs to, the yt-dlp and deno installs checked
// against their SHA-256 sums, and yt-dlp run to pick the page's best HLS stream.

#include "core/net/live.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>

#include "core/base/lib.hpp"
#include "core/base/shared_library.hpp"
#include "core/base/task.hpp"
#include "core/base/unicode.hpp"
#include "core/net/digest.hpp"
#include "core/net/url.hpp"
#include "core/base/unicode.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"

namespace sm::live {
namespace fs = std::filesystem;

namespace {

// The Linux release files of both helpers, per machine architecture.
#if defined(__aarch64__)
constexpr const char* ytdlp_asset = "yt-dlp_linux_aarch64";
constexpr const char* deno_asset = "deno-aarch64-unknown-linux-gnu.zip";
#else
constexpr const char* ytdlp_asset = "yt-dlp_linux";
constexpr const char* deno_asset = "deno-x86_64-unknown-linux-gnu.zip";
#endif
constexpr const char* ytdlp_file = "yt-dlp";
constexpr const char* deno_file = "deno";
constexpr const char* ytdlp_release = "/yt-dlp/yt-dlp-nightly-builds/releases/latest/download";
constexpr const char* deno_release = "/denoland/deno/releases/latest/download";

constexpr std::string_view youtube_domain = "youtube.com";
constexpr std::string_view youtube_short_domain = "youtu.be";
constexpr std::string_view twitch_domain = "twitch.tv";

// yt-dlp's row names one sums file, SHA2-256SUMS, listing every release asset; parse_sums picks
// out the line that names this architecture's asset.
HelperFile ytdlp_row() {
    return {ytdlp_file, ytdlp_asset, settings().code_host + ytdlp_release, "SHA2-256SUMS", false};
}

// deno's sums file is named after the asset and lists it alone. The asset is a ZIP archive, so
// install_files checks the digest of the archive and then unpacks the entry named deno from it.
HelperFile deno_row() {
    return {deno_file, deno_asset, settings().code_host + deno_release, std::string(deno_asset) + ".sha256sum", true};
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only ASCII letters are folded; bytes of other UTF-8 characters pass through unchanged, so hosts
// and sums text keep their length.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// The host of an http or https address, lower-cased; nothing for other
// schemes or when there is no host.
std::optional<std::string> web_host(std::string_view address) {
    // A host is given only for http and https addresses; anything else, or an empty host, makes
    // live_site answer nothing.
    auto parsed = url::parse(address);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || parsed->host.empty()) return std::nullopt;
    return lower(parsed->host);
}

// Splits at runs of white space as unicode::white_space_at measures them, so a multi-byte space
// ends a word like a plain one. Leading and trailing space give no empty words.
std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0, start = 0;
    bool in_word = false;
    while (i < s.size()) {
        std::size_t w = unicode::white_space_at(s, i);
        if (w) {
            if (in_word) out.push_back(s.substr(start, i - start));
            in_word = false;
            i += w;
        } else {
            if (!in_word) start = i;
            in_word = true;
            ++i;
        }
    }
    if (in_word) out.push_back(s.substr(start));
    return out;
}

// Splits at '\n' and drops one '\r' before it. A final newline yields a last empty line: "a\nb\n"
// gives "a", "b", "".
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

// A SHA-256 digest in hex is exactly 64 digits; either case is accepted here, and parse_sums
// lower-cases the one it returns.
bool is_digest(std::string_view w) {
    if (w.size() != 64) return false;
    for (char c : w)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// The ZIP entry named exactly `name`; "Bad download" when the archive or the
// entry is not there, "Download failed" when reading it fails (a bad CRC too).
Result<std::string> zip_entry(std::string_view bytes, const std::string& name) {
    // The buffer source is made with freep 0, so it never frees `bytes`; the caller's string must
    // outlive the archive, which holds only while this function runs.
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    if (!src) {
        zip_error_fini(&err);
        return fail(Error::network("Bad download"));
    }
    // Once the archive opens it owns the source, and zip_discard below releases both. Only when
    // opening fails is the source freed here by hand.
    zip_t* archive = zip_open_from_source(src, ZIP_RDONLY, &err);
    zip_error_fini(&err);
    if (!archive) {
        zip_source_free(src);
        return fail(Error::network("Bad download"));
    }
    std::unique_ptr<zip_t, void (*)(zip_t*)> guard(archive, [](zip_t* z) { zip_discard(z); });
    // ZIP_FL_ENC_RAW compares the name byte for byte, with no conversion of the archive's name
    // encoding.
    zip_int64_t index = zip_name_locate(archive, name.c_str(), ZIP_FL_ENC_RAW);
    if (index < 0) return fail(Error::network("Bad download"));
    zip_file_t* f = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
    if (!f) return fail(download_failed());
    std::string out;
    char buf[65536];
    for (;;) {
        zip_int64_t n = zip_fread(f, buf, sizeof buf);
        if (n < 0) {
            zip_fclose(f);
            return fail(download_failed());
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    if (zip_fclose(f) != 0) return fail(download_failed());
    return out;
}

// Writes the new copy beside the helper; executable only now that its digest matched.
Status write_part(const fs::path& part, std::string_view contents) {
    ::unlink(part.c_str());
    // The earlier unlink clears any leftover part file, so O_EXCL can succeed. O_NOFOLLOW refuses
    // a symbolic link put in its place. The file stays 0600 until its contents are written and
    // synced.
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(download_failed());
    std::size_t done = 0;
    while (done < contents.size()) {
        ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return fail(download_failed());
        }
        done += static_cast<std::size_t>(n);
    }
    // Data reaches the disk before the execute bit is set and before install_files renames the
    // part over the helper. A crash therefore leaves either the old helper or a complete new one.
    bool ok = ::fsync(fd) == 0 && ::fchmod(fd, 0755) == 0;
    if (::close(fd) != 0) ok = false;
    if (!ok) return fail(download_failed());
    return {};
}

bool file_exists(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// True when the stamp holds `expected` and the helper is there; then the
// stamp is written again, which dates the check.
bool stamp_is_current(const HelperFile& helper, const std::string& expected) {
    // A missing or unreadable stamp leaves `stamp` empty, and the comparison with the expected
    // digest then fails.
    std::string stamp;
    if (std::ifstream in(stamp_path(helper.file), std::ios::binary); in)
        stamp.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Rewriting the stamp renews its modification time, which is what is_stale measures; a failure
    // to write it is ignored, since the helper is still good.
    if (unicode::trim(stamp) != expected || !file_exists(helper_path(helper.file))) return false;
    (void)lib::save_text(stamp_path(helper.file), expected);
    return true;
}

std::uint64_t whole_tbr(const json::Value* v) {
    if (!v) return 0;
    switch (v->type()) {
        // Float rates are truncated toward zero: 127.9 gives 127. Values at or above 2^64 clamp to
        // the largest uint64, and NaN or non-positive values give 0.
        case json::Type::UInt: return *v->as_u64();
        case json::Type::Int: return 0;  // written with a minus sign: negative, or -0
        case json::Type::Float: {
            double d = *v->as_double();
            if (std::isnan(d) || d <= 0) return 0;
            if (d >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
            return static_cast<std::uint64_t>(d);
        }
        default: return 0;
    }
}

// Null when the key is absent or its value gives no string, so callers treat a missing field and a
// field of another type the same way.
const std::string* text_at(const json::Value& v, std::string_view key) {
    const json::Value* m = v.find(key);
    return m ? m->as_string() : nullptr;
}

bool text_is(const json::Value& v, std::string_view key, std::string_view want) {
    const std::string* s = text_at(v, key);
    return s && *s == want;
}

}  // namespace

// A function-local static, made on first call, so every caller shares one Settings and can change
// it before helpers are fetched.
Settings& settings() {
    static Settings s;
    return s;
}

std::optional<LiveSite> live_site(std::string_view address) {
    auto host = web_host(address);
    if (!host) return std::nullopt;
    std::string_view h = *host;
    for (std::string_view prefix : {"www.", "m.", "music."}) {
        if (h.starts_with(prefix)) {
            h.remove_prefix(prefix.size());
            break;
        }
    }
    if (h == youtube_domain || h == youtube_short_domain) return LiveSite::YouTube;
    if (h == twitch_domain) return LiveSite::Twitch;
    return std::nullopt;
}

bool is_live_url(std::string_view address) { return live_site(address).has_value(); }

std::vector<HelperFile> helpers_for(LiveSite site) {
    // A YouTube page needs deno as yt-dlp's JavaScript runtime; a Twitch page needs yt-dlp alone.
    if (site == LiveSite::YouTube) return {ytdlp_row(), deno_row()};
    return {ytdlp_row()};
}

fs::path helpers_dir() {
    // The per-user local application data folder is preferred; lib::data_dir is the fallback when
    // the platform gives none.
    if (auto local = folders::local_app_data()) return *local / "Sundermere" / "helpers";
    return lib::data_dir() / "helpers";
}

fs::path helper_path(std::string_view file) { return helpers_dir() / file; }

fs::path stamp_path(std::string_view file) { return helpers_dir() / (std::string(file) + ".sha256"); }

bool is_stale(const HelperFile& helper) {
    struct stat st {};
    // A missing stamp counts as stale, so a helper installed without one is checked again.
    if (::stat(stamp_path(helper.file).c_str(), &st) != 0) return true;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    auto to_ns = [](const timespec& t) { return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    long long elapsed = to_ns(now) - to_ns(st.st_mtim);
    // A stamp dated in the future counts as stale too. Otherwise anything older than 86400
    // seconds, one day, is stale: 86401 seconds elapsed gives true.
    if (elapsed < 0) return true;
    return elapsed > 86400LL * 1'000'000'000;
}

bool helpers_missing(std::string_view address) {
    auto site = live_site(address);
    // Addresses that are not live pages need no helpers, so they are never reported missing.
    if (!site) return false;
    for (const auto& h : helpers_for(*site)) {
        struct stat st {};
        if (::stat(helper_path(h.file).c_str(), &st) != 0) return true;
    }
    return false;
}

std::optional<std::string> parse_sums(std::string_view text, std::string_view asset) {
    std::optional<std::string_view> chosen;
    for (std::string_view line : lines(text)) {
        for (std::string_view w : words(line)) {
            while (!w.empty() && w.front() == '*') w.remove_prefix(1);
            // Words have leading '*' stripped, the binary-mode marker of sha256sum lines, before
            // they are compared with the asset name.
            if (w == asset) {
                chosen = line;
                break;
            }
        }
        if (chosen) break;
    }
    // With no line naming the asset, the whole text is searched instead; this fits a sums file
    // holding a single digest. The first 64-digit hex word found wins.
    for (std::string_view w : words(chosen.value_or(text))) {
        if (is_digest(w)) return lower(w);
    }
    return std::nullopt;
}

std::string sha256_hex(std::string_view bytes) { return digest::sha256_hex(bytes); }

Error download_failed() { return Error::network("Download failed"); }

Status install_files(const HelperFile& helper, std::string_view bytes, const std::string& expected) {
    // The digest is taken over the downloaded bytes, the ZIP archive itself for deno, before
    // anything is unpacked or written.
    if (sha256_hex(bytes) != expected) return fail(Error::network("Bad download"));
    std::string unpacked;
    std::string_view contents = bytes;
    if (helper.zipped) {
        auto entry = zip_entry(bytes, helper.file);
        if (!entry) return fail(entry.error());
        unpacked = std::move(*entry);
        contents = unpacked;
    }
    std::error_code ec;
    fs::create_directories(helpers_dir(), ec);
    if (ec) return fail(download_failed());
    fs::path target = helper_path(helper.file);
    fs::path part = lib::with_name_suffix(target, ".part");
    if (auto w = write_part(part, contents); !w) return w;
    // The stamp is written only after the rename. If it fails, the stamp no longer equals the new
    // digest, so the next install_helper downloads again rather than trusting the file.
    if (::rename(part.c_str(), target.c_str()) != 0) return fail(download_failed());
    if (!lib::save_text(stamp_path(helper.file), expected)) return fail(download_failed());
    return {};
}

// One process-wide lock, so a background refresh, a retry after a failed run and a first install
// never write the same helper at once.
const rt::Mutex& install_lock() {
    static const rt::Mutex lock;
    return lock;
}

rt::Async<Result<bool>> install_helper(net::ClientHandle client, HelperFile helper) {
    // The guard is held to the end of the coroutine, across the fetches and the file writes.
    auto guard = co_await install_lock().lock();
    std::string sums_url = helper.release_base + "/" + helper.sums_file;
    auto sums = co_await net::get_text(client, sums_url);
    if (!sums) co_return fail(sums.error());
    // Each run fetches the sums file first, so a release newer than the stamp is noticed even when
    // the helper is present.
    auto expected = parse_sums(unicode::lossy(*sums), helper.asset);
    if (!expected) co_return fail(Error::network("No checksum"));

    auto check = [helper, want = *expected] { return stamp_is_current(helper, want); };
    // False means the helper already matches the published digest: nothing is downloaded, and
    // ensure_helpers then does not retry the run.
    if (co_await rt::blocking(std::move(check))) co_return false;

    // The third field is settings().download_limit, which bounds the helper download the way
    // max_body bounds the starter list in import.
    net::Request request{helper.release_base + "/" + helper.asset, {}, settings().download_limit};
    auto response = co_await net::open(client, std::move(request));
    if (!response) co_return fail(net::request_error(response.error()));
    if (response->status() >= 400) co_return fail(Error::network("Unreachable"));
    auto body = co_await response->read_all();
    if (!body) co_return fail(net::request_error(body.error()));

    // The lambda catches all exceptions, so a filesystem exception on the blocking thread comes
    // back as "Download failed" rather than escaping the task.
    auto place = [helper, bytes = std::move(*body), want = *expected]() -> Status {
        try {
            return install_files(helper, bytes, want);
        } catch (...) {
            return fail(download_failed());
        }
    };
    auto placed = co_await rt::blocking(std::move(place));
    if (!placed) co_return fail(placed.error());
    co_return true;
}

rt::Async<Result<bool>> download_helpers(net::ClientHandle client, HelperFile helper) {
    auto ex = co_await asio::this_coro::executor;
    // The install runs as its own task on this executor and is joined. A join that yields no value
    // is reported as "Download failed"; the install's own result passes through unchanged.
    auto install = install_helper(std::move(client), std::move(helper));
    auto task = rt::spawn_on(ex, std::move(install));
    auto result = co_await task.join();
    if (!result) co_return fail(download_failed());
    co_return std::move(*result);
}

// Used for detached background refreshes: its result is dropped, and the stamp and helper simply
// stay as they were when it fails.
rt::Async<void> refresh_helper(net::ClientHandle client, HelperFile helper) {
    (void)co_await download_helpers(std::move(client), std::move(helper));
}

rt::Async<Result<LiveStream>> run_ytdlp(std::string address, LiveSite site) {
    // Set when this task is dropped (cancelled, runtime gone): the run then
    // kills its process group.
    struct KillOnDrop {
        std::shared_ptr<std::atomic<bool>> flag;
        // The frame is destroyed both on normal completion and when the task is dropped. After
        // completion the store is harmless, since the run has ended.
        ~KillOnDrop() { flag->store(true); }
    };
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    KillOnDrop guard{cancel};
    // The job holds its own share of the flag, so the pointer it passes stays valid even after
    // this frame is gone.
    auto job = [address, site, cancel] { return run_ytdlp_blocking(address, site, cancel.get()); };
    co_return co_await rt::blocking(std::move(job));
}

rt::Async<Result<LiveStream>> ensure_helpers(net::ClientHandle client, std::string address) {
    auto site = live_site(address);
    if (!site) co_return fail(Error::not_a_stream());
    auto rows = helpers_for(*site);

    // First pass: install only the helpers that are missing, and stop at the first failed install.
    for (const auto& row : rows) {
        auto probe = [path = helper_path(row.file)] { return file_exists(path); };
        if (co_await rt::blocking(std::move(probe))) continue;
        auto installed = co_await download_helpers(client, row);
        if (!installed) co_return fail(installed.error());
    }

    auto ex = co_await asio::this_coro::executor;
    // Second pass: stale helpers are refreshed in detached tasks, so the run below uses the
    // present files without waiting for the network.
    for (const auto& row : rows) {
        auto stale = [row] { return is_stale(row); };
        if (!co_await rt::blocking(std::move(stale))) continue;
        rt::spawn_on(ex, refresh_helper(client, row)).detach();
    }

    auto first = co_await run_ytdlp(address, *site);
    // "Not live" comes from ytdlp_error's phrase matching and means the page itself is offline;
    // new helpers would not change that, so it is returned at once.
    if (first || first.error().fmt() == "Not live") co_return first;

    // On any other failure each helper is checked against its published digest. The run is retried
    // only when at least one helper was replaced, so a current install is not run twice.
    bool replaced = false;
    for (const auto& row : rows) {
        auto checked = co_await download_helpers(client, row);
        if (checked && *checked) replaced = true;
    }
    if (!replaced) co_return first;
    co_return co_await run_ytdlp(address, *site);
}

std::vector<std::string> ytdlp_command(std::string_view address, LiveSite site) {
    // --ignore-config keeps the user's own yt-dlp configuration out of the run, and -J prints the
    // page as one JSON object for json::parse.
    std::vector<std::string> argv = {helper_path(ytdlp_file).string(),
                                     "--ignore-config",
                                     "--no-warnings",
                                     "--no-playlist",
                                     "--extractor-retries",
                                     "0",
                                     "-J"};
    if (site == LiveSite::YouTube) {
        argv.push_back("--js-runtimes");
        argv.push_back("deno:" + helper_path(deno_file).string());
    }
    // "--" ends the options, so an address starting with '-' is read as an address.
    argv.push_back("--");
    // yt-dlp reads addresses by other rules than ours ("\\" is no "/" to it), so it
    // gets the address as we read it: the host it fetches is the host we checked.
    if (auto parsed = url::parse(address))
        argv.push_back(parsed->href());
    else
        argv.emplace_back(address);
    return argv;
}

Result<LiveStream> run_ytdlp_blocking(std::string_view address, LiveSite site, const std::atomic<bool>* cancel) {
    process::Options options;
    // The child's working directory is the helpers folder, and deno's update check is turned off
    // through its environment.
    options.env = {{"DENO_NO_UPDATE_CHECK", "1"}};
    options.cwd = helpers_dir();
    auto run = process::run(ytdlp_command(address, site), options, settings().run_limit, cancel);
    if (!run) return fail(Error::network("Cannot run yt-dlp"));
    // Any end other than a normal exit, such as a kill on cancel or on settings().run_limit, is
    // reported as "No data".
    if (run->end != process::RunEnd::Exited) return fail(Error::network("No data"));
    if (!run->status.ok()) return fail(Error::network(ytdlp_error(unicode::lossy(run->err))));
    auto page = json::parse(run->out);
    if (!page) return fail(Error::network("Bad reply"));
    return pick_stream(*page);
}

Result<LiveStream> pick_stream(const json::Value& page) {
    // Only pages whose live_status is exactly "is_live" are accepted; upcoming or finished streams
    // fail as "Not live".
    if (!text_is(page, "live_status", "is_live")) return fail(Error::network("Not live"));
    const json::Value* formats = page.find("formats");
    const json::Array* list = formats ? formats->as_array() : nullptr;
    std::vector<const json::Value*> kept;
    if (list)
        for (const auto& f : *list) {
            const std::string* protocol = text_at(f, "protocol");
            if (protocol && protocol->find("m3u8") != std::string::npos) kept.push_back(&f);
        }
    if (kept.empty()) return fail(Error::decode("Unsupported format"));

    auto audio_only = [](const json::Value* f) { return text_is(*f, "vcodec", "none"); };
    const json::Value* chosen = nullptr;
    // Fixed format ids are tried first, in this order, and only among audio-only formats (vcodec
    // "none").
    for (std::string_view id : {"234", "audio_only"}) {
        for (const auto* f : kept)
            if (audio_only(f) && text_is(*f, "format_id", id)) {
                chosen = f;
                break;
            }
        if (chosen) break;
    }
    if (!chosen) {
        for (const auto* f : kept)  // highest; the later of equals
            if (audio_only(f) && (!chosen || whole_tbr(f->find("tbr")) >= whole_tbr(chosen->find("tbr")))) chosen = f;
    }
    if (!chosen) {
        for (const auto* f : kept)  // lowest; the earlier of equals
            if (!chosen || whole_tbr(f->find("tbr")) < whole_tbr(chosen->find("tbr"))) chosen = f;
    }
    const std::string* url = text_at(*chosen, "url");
    if (!url) return fail(Error::decode("Unsupported format"));

    LiveStream stream{*url, "Live stream"};
    // The name is the first of channel, uploader and title that is non-empty after trimming;
    // otherwise it stays "Live stream".
    for (std::string_view key : {"channel", "uploader", "title"}) {
        if (const std::string* s = text_at(page, key)) {
            std::string_view t = unicode::trim(*s);
            if (!t.empty()) {
                stream.name = std::string(t);
                break;
            }
        }
    }
    return stream;
}

std::string ytdlp_error(std::string_view error_output) {
    std::optional<std::string_view> message;
    for (std::string_view line : lines(error_output)) {
        std::string_view t = unicode::trim(line);
        // Only the first line starting with "ERROR:" is used; any later error lines are ignored.
        if (t.starts_with("ERROR:")) {
            message = unicode::trim(t.substr(6));
            break;
        }
    }
    if (!message) return "No data";
    std::string m(*message);
    std::string low = lower(m);
    // These phrases are matched case-insensitively anywhere in the message, and all of them map to
    // the single text "Not live" that ensure_helpers tests for.
    for (std::string_view phrase : {"not currently live", "offline", "will begin", "premieres in"})
        if (low.find(phrase) != std::string::npos) return "Not live";
    // The cause is cut off first, then a leading bracketed tag: "[site] id: Gone (caused by X)"
    // becomes "id: Gone".
    if (auto cause = m.find(" (caused by"); cause != std::string::npos) m.erase(cause);
    if (!m.empty() && m[0] == '[') {
        if (auto close = m.find("] ", 1); close != std::string::npos) m.erase(0, close + 2);
    }
    return m;
}

}  // namespace sm::live

// libzip opened at its first use (unpacking a deno download), not linked: it and the libraries it
// brings (bzip2, OpenSSL) are nothing the window needs. The name opened is the SONAME of the
// library built against (SM_LIBZIP).
namespace sm::live {
namespace {
// constinit makes the handle constant-initialised, so it is ready before any dynamic
// initialisation and holds no load until the first forwarded call.
constinit shared_library::Lazy libzip{SM_LIBZIP, "libzip"};
}  // namespace
}  // namespace sm::live

// Each SM_ZIP line hands SM_FORWARD the lazy handle and one function's return type, name,
// parameter list and argument list.
#define SM_ZIP(ret, name, params, args) SM_FORWARD(sm::live::libzip, ret, name, params, args)

// The list covers every libzip function zip_entry calls: the ten below and no others.
SM_ZIP(void, zip_error_init, (zip_error_t * error), (error))
SM_ZIP(void, zip_error_fini, (zip_error_t * error), (error))
SM_ZIP(zip_source_t*, zip_source_buffer_create, (const void* data, zip_uint64_t len, int freep, zip_error_t* error),
       (data, len, freep, error))
SM_ZIP(void, zip_source_free, (zip_source_t * source), (source))
SM_ZIP(zip_t*, zip_open_from_source, (zip_source_t * source, int flags, zip_error_t* error), (source, flags, error))
SM_ZIP(void, zip_discard, (zip_t * archive), (archive))
SM_ZIP(zip_int64_t, zip_name_locate, (zip_t * archive, const char* name, zip_flags_t flags), (archive, name, flags))
SM_ZIP(zip_file_t*, zip_fopen_index, (zip_t * archive, zip_uint64_t index, zip_flags_t flags), (archive, index, flags))
SM_ZIP(zip_int64_t, zip_fread, (zip_file_t * file, void* buf, zip_uint64_t n), (file, buf, n))
SM_ZIP(int, zip_fclose, (zip_file_t * file), (file))
