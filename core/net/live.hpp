#pragma once
// Live video pages (YouTube, Twitch): recognising their addresses, keeping
// the helper programs yt-dlp and deno installed and current, and running
// yt-dlp to turn a page into an HLS stream address.
//
// The helpers are the Linux release files of both projects, downloaded from
// the code host, checked against the published SHA-256 sums and only then
// made executable. They live in "helpers" under Sundermere's local data
// folder ($XDG_DATA_HOME/Sundermere/helpers).

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "core/net/net.hpp"
#include "core/base/runtime.hpp"

namespace sm::live {

enum class LiveSite { YouTube, Twitch };

// The live site an address belongs to; only the host decides.
std::optional<LiveSite> live_site(std::string_view address);
bool is_live_url(std::string_view address);

// One helper program: where it is published and how it is stored.
struct HelperFile {
    std::string file;       // name in the helpers folder; also the entry taken out of a ZIP
    std::string asset;      // release asset downloaded and looked up in the checksum file
    std::string release_base;  // https address of the latest-release downloads
    std::string sums_file;  // checksum file published beside the asset
    bool zipped = false;    // the asset is a ZIP archive holding `file`
};

// Process-wide knobs. The program keeps the defaults; tests point the code
// host at a loopback server and shorten the limits before anything runs.
struct Settings {
    std::string code_host = "https://github.com";
    std::chrono::milliseconds run_limit{30'000};        // one yt-dlp run
    std::chrono::milliseconds download_limit{600'000};  // one helper download
};
Settings& settings();

// The rows a site needs, yt-dlp first (YouTube: yt-dlp and deno; Twitch: yt-dlp).
std::vector<HelperFile> helpers_for(LiveSite site);

// The helpers folder (not created here), and the paths in it.
std::filesystem::path helpers_dir();
std::filesystem::path helper_path(std::string_view file);
std::filesystem::path stamp_path(std::string_view file);

// True when the stamp is missing, dated in the future, or more than a day old.
bool is_stale(const HelperFile& helper);
// True when the address is a live-site address and one of its helpers is missing.
bool helpers_missing(std::string_view address);

// The asset's SHA-256 from a checksum file, in lower case.
std::optional<std::string> parse_sums(std::string_view text, std::string_view asset);

// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// Blocking: verifies the download against `expected`, unpacks it when it is
// zipped, writes it beside the helper with ".part", makes it executable,
// renames it into place and writes the stamp.
Status install_files(const HelperFile& helper, std::string_view bytes, const std::string& expected);

// "Download failed"; the file-system error's own text is dropped.
Error download_failed();

// Held for the whole of every install or update of any helper.
const rt::Mutex& install_lock();

// Installs or updates one helper under the install lock: fetches the
// checksum file, and the asset only when the published digest differs from
// the stamp or the file is missing. True when a new copy was installed.
rt::Async<Result<bool>> install_helper(net::ClientHandle client, HelperFile helper);
// install_helper as a task of its own, which finishes even when the caller
// stops waiting.
rt::Async<Result<bool>> download_helpers(net::ClientHandle client, HelperFile helper);
// The body of a detached background refresh; the result is dropped.
rt::Async<void> refresh_helper(net::ClientHandle client, HelperFile helper);

// What a run of yt-dlp found on a live page.
struct LiveStream {
    std::string url;   // an HLS playlist address, as yt-dlp gave it
    std::string name;  // channel, else uploader, else title, else "Live stream"
};

// The full command line of a run: the program's path, then its arguments.
std::vector<std::string> ytdlp_command(std::string_view address, LiveSite site);

// One run of yt-dlp, blocking; the process group is killed when the run
// limit passes or `cancel` turns true.
Result<LiveStream> run_ytdlp_blocking(std::string_view address, LiveSite site, const std::atomic<bool>* cancel = nullptr);

// One run on the pool for blocking work; dropping the waiting task kills
// the process group.
rt::Async<Result<LiveStream>> run_ytdlp(std::string address, LiveSite site);

// The entry for a live-site address: installs missing helpers, starts
// background refreshes of stale ones, runs yt-dlp, and after a failure other
// than "Not live" checks every helper and runs once more when one was replaced.
rt::Async<Result<LiveStream>> ensure_helpers(net::ClientHandle client, std::string address);

// The stream and name chosen from yt-dlp's JSON description of a page.
Result<LiveStream> pick_stream(const json::Value& page);

// The message shown for a failed run, from its error output.
std::string ytdlp_error(std::string_view error_output);

}  // namespace sm::live
