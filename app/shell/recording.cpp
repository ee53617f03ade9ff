// The Recording menu's commands beyond starting a recording: the time-shift buffer to a WAV
// file, song segments to files, and the record folder. What the commands decide they decide on
// the GUI thread; the files are written on the blocking pool through the bridge, so a long
// buffer never stops keys, speech or the tick.

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "core/media/record.hpp"
#include "core/media/segments.hpp"
#include "platform/open.hpp"

namespace sm {
namespace {

namespace fs = std::filesystem;

// Runs a job on the blocking pool; a job that throws gives its text as a failure.
template <class T, class F>
rt::Async<Result<T>> on_pool(F job) {
    std::string failed;
    try {
        co_return co_await rt::blocking(std::move(job));
    } catch (const std::exception& e) {
        failed = e.what();
    } catch (...) {
        failed = "Failed";
    }
    co_return fail(Error::io(std::move(failed)));
}

segments::Which which_of(int which) {
    switch (which) {
    case 0: return segments::Which::Previous;
    case 2: return segments::Which::Next;
    default: return segments::Which::Current;
    }
}

}  // namespace

fs::path App::record_folder() const {
    return settings.recording.dir ? fs::path(*settings.recording.dir) : record::default_dir();
}

void App::save_buffer() {
    // The end is noted now: the file holds what the buffer held when the command ran.
    std::optional<record::BufferSave> noted;
    if (const auto& current = tuner->current())
        noted = record::note_buffer_save(tuner->timeshift_buffer(), record_folder(), current->name);
    if (!noted) {
        announce(record::no_buffer_text);
        return;
    }
    // The job holds the buffer: a change of station meanwhile does not end the save.
    bridge.request<Result<fs::path>>(
        AliveFlag::make(),
        [](App& app, Result<fs::path> saved) {
            app.announce(saved ? std::string(record::buffer_saved_text) + saved->string() : saved.error().fmt());
        },
        on_pool<fs::path>([save = std::move(*noted)] { return record::save_buffer(save); }));
}

void App::write_segment(int which) {
    const auto span = tuner->segment_bounds(which_of(which));
    if (!span) {
        std::string_view text = "No segments";
        if (tuner->knows_songs()) {
            if (which == 0) text = "No previous segment";
            if (which == 2) text = "No next segment";
        }
        announce(text);
        return;
    }
    announce("Writing " + span->title);
    write_segment_list({*span});
}

void App::write_all_segments() {
    std::vector<SegmentSpan> spans;
    if (const auto t = tuner->timeline()) spans = segments::snapshot(tuner->song_segments(), t->oldest_ms, t->live_ms);
    if (spans.empty()) {
        announce("No segments");
        return;
    }
    announce("Writing " + std::to_string(spans.size()) + " segments");
    write_segment_list(std::move(spans));
}

void App::write_segment_list(std::vector<SegmentSpan> spans) {
    auto job = tuner->write_segments();
    if (!job) {
        announce("No segments");
        return;
    }
    fs::path folder = job->folder;
    bridge.request<Result<std::vector<fs::path>>>(
        AliveFlag::make(),
        [folder = std::move(folder)](App& app, Result<std::vector<fs::path>> written) {
            if (!written)
                app.announce(written.error().fmt());
            else if (written->size() == 1)
                app.announce("Segment saved to " + written->front().string());
            else
                app.announce(std::to_string(written->size()) + " segments saved to " + folder.string());
        },
        on_pool<std::vector<fs::path>>(
            [job = std::move(*job), spans = std::move(spans)] { return segments::write_all(job, spans); }));
}

void App::open_record_folder() {
    // Made and opened on the pool: a folder on a slow or lost disk must not stop the window.
    bridge.request<Result<bool>>(
        AliveFlag::make(),
        [](App& app, Result<bool> opened) {
            if (!opened) app.announce(opened.error().fmt());
        },
        on_pool<bool>([folder = record_folder()]() -> Result<bool> {
            std::error_code ec;
            fs::create_directories(folder, ec);
            if (ec) return fail(Error::io(ec.message()));
            // Absolute, so that a relative folder never reads as an option of xdg-open.
            const fs::path absolute = fs::absolute(folder, ec);
            if (ec || !desktop::open_in_default_app(absolute.string()))
                return fail(Error::io("Could not open the record folder"));
            return true;
        }));
}

}  // namespace sm
