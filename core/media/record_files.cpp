// A recording's files: exclusive files and their names, from the station, the title and the time.

#include "core/media/record_files.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "core/base/icu.hpp"
#include "core/base/lib.hpp"
#include "core/base/unicode.hpp"
#include "core/media/record.hpp"
#include "platform/folders.hpp"

namespace sm {

namespace fs = std::filesystem;

// Creates the folder together with any missing parents; a folder that already exists is not an
// error, and failures come back through the error code rather than as an exception.
Status make_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(Error::io(ec));
    return {};
}

// Try 1 gets no number, so base "Show" with ext "mp3" gives "Show.mp3" for n = 1 and "Show 3.mp3"
// for n = 3; n = 0 also gets no number.
std::string numbered(std::string_view base, unsigned n, std::string_view ext) {
    std::string name(base);
    if (n > 1) {
        name += ' ';
        name += std::to_string(n);
    }
    name += '.';
    name += ext;
    return name;
}

// O_EXCL makes the existence check and the creation one step, so a name taken between tries, even
// by another process, fails with EEXIST and the loop moves to the next number instead of
// truncating that file. Any other error ends the search at once, and after 99999 taken names
// EEXIST is reported. The caller owns the returned descriptor and must close it.
Result<OpenedFile> create_unique(const fs::path& folder, const std::string& base, std::string_view ext) {
    for (unsigned n = 1; n < 100000; ++n) {
        fs::path p = folder / numbered(base, n, ext);
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) return OpenedFile{fd, std::move(p)};
        if (errno != EEXIST) return fail(Error::io_errno(errno));
    }
    return fail(Error::io_errno(EEXIST));
}

// Parts are named from the first file's stem, so a first file "Show 2.flac" gives part 3 as "Show
// 2 part3.flac", or "Show 2 part3 2.flac" if that name is taken.
Result<OpenedFile> create_part(const fs::path& first, unsigned part, std::string_view ext) {
    return create_unique(first.parent_path(), first.stem().string() + " part" + std::to_string(part), ext);
}

Status write_all(int fd, const std::uint8_t* p, std::size_t n) {
    return lib::write_all(fd, std::string_view(reinterpret_cast<const char*>(p), n));
}

// pwrite may write fewer bytes than asked, so the loop advances pointer, count and offset by what
// was written and retries on EINTR; the descriptor's own file offset is left where it was, so a
// header can be rewritten at offset 0 without disturbing sequential writes.
Status pwrite_all(int fd, const std::uint8_t* p, std::size_t n, std::uint64_t at) {
    while (n > 0) {
        ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(at));
        if (w < 0) {
            if (errno == EINTR) continue;
            return fail(Error::io_errno(errno));
        }
        p += w;
        n -= static_cast<std::size_t>(w);
        at += static_cast<std::uint64_t>(w);
    }
    return {};
}

// Setting the descriptor to -1 makes a second call do nothing, so a sink's finish and its
// destructor can both close the same descriptor.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

Status rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    // RENAME_NOREPLACE makes the rename fail with EEXIST when the target exists; EINVAL and ENOSYS
    // are taken to mean the flag or the call is unsupported and fall through to the link and
    // unlink below, while any other error is returned.
    if (errno != EINVAL && errno != ENOSYS) return fail(Error::io_errno(errno));
    // A file system without the flag: a hard link fails on a taken name.
    if (::link(from.c_str(), to.c_str()) != 0) return fail(Error::io_errno(errno));
    ::unlink(from.c_str());
    return {};
}

namespace record {

// Prefers the user's music folder, then the home folder, then the current directory, and always
// appends the same fixed subfolder.
fs::path default_dir() {
    auto base = folders::music();
    if (!base) base = folders::home();
    return base.value_or(fs::path(".")) / "Sundermere";
}

// The text is first made valid UTF-8, then each code point is either kept or replaced by one '-',
// so "Jazz/FM!" becomes "Jazz-FM-". Only the first 60 code points are looked at, whatever their
// byte length.
std::string sanitize_name(std::string_view text) {
    const std::string s = unicode::lossy(text);
    std::string out;
    int32_t i = 0;
    const auto len = static_cast<int32_t>(s.size());
    // count limits code points, not bytes; U8_NEXT advances i by the byte width of each one.
    for (int count = 0; i < len && count < 60; ++count) {
        UChar32 c;
        U8_NEXT(s.data(), i, len, c);
        bool keep = false;
        if (c >= 0 && c < 0x80) {  // ASCII alone: no need to load ICU for it
            keep = c == ' ' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        } else {
            const auto type = icu::char_type(c);
            keep = icu::has_binary_property(c, UCHAR_ALPHABETIC) || type == U_DECIMAL_DIGIT_NUMBER ||
                   type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
        }
        if (keep)
            unicode::append(out, static_cast<char32_t>(c));
        else
            out += '-';
    }
    // A name of nothing but spaces and dashes says nothing: "station" instead.
    std::string trimmed(unicode::trim(out));
    // For example "!!!" becomes "---", which has no character outside " -", so the result is
    // "station"; an empty text ends the same way.
    return trimmed.find_first_not_of(" -") == std::string::npos ? std::string("station") : trimmed;
}

namespace {

// The longest text of whole characters of `s` within `max_bytes`, trimmed again.
std::string cut_to_bytes(std::string s, std::size_t max_bytes) {
    if (s.size() <= max_bytes) return s;
    // s[max_bytes] exists because s is longer than max_bytes; stepping back over continuation
    // bytes (10xxxxxx) puts the cut at the start of a character. For "aé" (61 C3 A9) with
    // max_bytes 2, s[2] is a continuation byte, so end becomes 1 and the result is "a".
    std::size_t end = max_bytes;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    s.resize(end);
    return std::string(unicode::trim(s));
}

}  // namespace

std::string file_base(std::string_view station_name, std::optional<std::string_view> title,
                      std::uint64_t unix_seconds) {
    std::string station = sanitize_name(station_name);
    std::string song = title ? sanitize_name(*title) : std::string();
    // Where the two do not fit together, each keeps at least half the room.
    const std::size_t half = name_part_bytes / 2;
    // With N = name_part_bytes the station may use max(N/2, N - min(song, N/2)) bytes and the song
    // gets what the station leaves. For N = 100: a 30-byte song lets the station keep 70; a
    // 200-byte song holds the station to 50, then gets 100 minus the station's final size, so a
    // short station leaves more to the song. Without a title the song is empty and the station may
    // use all of N.
    station = cut_to_bytes(std::move(station), std::max(half, name_part_bytes - std::min(song.size(), half)));
    song = cut_to_bytes(std::move(song), name_part_bytes - station.size());
    std::string base = std::move(station);
    if (title) base += " - " + song;
    // The result is "<station> - <song> <stamp>" with a title and "<station> <stamp>" without one.
    return base + " " + time_stamp(unix_seconds);
}

// Formats UTC time as "YYYY-MM-DD HHMMSS"; 3661 seconds into a day gives "010101" after the date.
// The clamp keeps the value within int64_t before the cast, so a huge input gives the stamp of the
// cap rather than a negative time.
std::string time_stamp(std::uint64_t unix_seconds) {
    using namespace std::chrono;
    const sys_seconds t{
        seconds(static_cast<std::int64_t>(std::min<std::uint64_t>(unix_seconds, 253402300799)))};
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss hms{t - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d%02d%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return text;
}

std::uint64_t now_seconds() {
    const auto s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    // A system clock set before the epoch yields 0 instead of wrapping to a huge unsigned value.
    return s.count() < 0 ? 0 : static_cast<std::uint64_t>(s.count());
}

}  // namespace record
}  // namespace sm
