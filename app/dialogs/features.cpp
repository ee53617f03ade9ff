// The Settings dialog: its five pages, the directory and network switches, and what OK stores and
// publishes.

#include "app/dialogs/features.hpp"

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <limits>

#include "app/controls/accessible.hpp"
#include "app/app.hpp"
#include "app/dialogs/common/dialog_host.hpp"
#include "app/dialogs/common/runner.hpp"
#include "app/dialogs/common/rows.hpp"
#include "app/shell/speech.hpp"
#include "brindle/accessible.hpp"
#include "brindle/dialogs.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/sources/networks.hpp"

namespace sm::dialogs::features {

namespace {

// Not wxID_OK: the dialog ends only once OK has stored everything.
constexpr int ok_id = 13001;
// The tallest the dialog is made, in pixels: a 768-pixel screen less a title bar and a panel.
constexpr int tallest_dialog = 700;

// Startup list positions 0 and 1 carry these names. Collections follow from position 2.
constexpr const char* default_stations = "Default Stations";
constexpr const char* all_playlists = "All Playlists";
// The main_list value stored for position 1. Position 0 stores none.
constexpr const char* all_playlists_id = "all-playlists";

// Leaves the field as it was when the text is not a number, so a blank or mistyped box keeps the
// previous setting.
void read_number(const std::string& text, std::uint32_t& field) {
    if (auto n = parse_number(text)) field = *n;
}

// For example "Name: on". It is used both for the first list texts and for every rewrite of a row.
std::string item_text(const SourceSwitch& s) { return s.label + ": " + (s.on ? "on" : "off"); }

// Rewrites row i from the shared entries after its state changes.
void show_switch(const SwitchList& switches, std::size_t i) {
    switches.list->SetString(static_cast<unsigned>(i), wxString::FromUTF8(item_text((*switches.entries)[i])));
}

// The answer to the user's own switch: a rewritten row is not read again, so the new state is
// said, whatever announce_actions says.
void say_switched(const SwitchList& switches, const std::string& text) {
    // Speaks only when the application object can be locked and taken. Otherwise the switch still
    // changes, silently.
    if (auto c = switches.app.lock())
        if (auto a = c->take()) {
            (*a)->show_message(text);
            (*a)->speak(text, 10);
        }
}

}  // namespace

// ---------------------------------------------------------------- the rules of the form

std::optional<std::uint32_t> parse_number(std::string_view text) {
    // Accepts one leading plus after trimming. Any other non-digit, a minus included, gives none.
    text = unicode::trim(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit in 64 bits, so the value never overflows. "4294967296" fails at
        // its last digit.
        if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

std::optional<std::string> parse_token(std::string_view text) {
    text = unicode::trim(text);
    // Blank or all-space text becomes none, so a cleared box unsets the stored value.
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

// Collections are sorted case-insensitively by name. The sort is stable, so equal names keep
// library order.
StartupList startup_list(const Library& library, const std::optional<std::string>& main_list) {
    StartupList out;
    for (const Collection& c : library.collections) out.collections.emplace_back(c.id, c.name);
    std::stable_sort(out.collections.begin(), out.collections.end(),
                     [](const auto& a, const auto& b) { return text::name_less_ci(a.second, b.second); });
    out.names = {default_stations, all_playlists};
    for (const auto& [id, name] : out.collections) out.names.push_back(name);
    // When main_list names no collection that exists, selected keeps its starting value. When two
    // collections share the id, the later position wins.
    if (main_list == all_playlists_id) {
        out.selected = 1;
    } else if (main_list) {
        for (std::size_t i = 0; i < out.collections.size(); ++i)
            if (out.collections[i].first == *main_list) out.selected = static_cast<int>(i) + 2;
    }
    return out;
}

// The inverse of startup_list. Position 0, a negative position (a choice with no selection) and
// positions past the list give none. Position 3 gives the id of the second collection in sorted
// order.
std::optional<std::string> main_list_at(const StartupList& list, int position) {
    if (position == 1) return std::string(all_playlists_id);
    if (position < 2) return std::nullopt;
    const auto k = static_cast<std::size_t>(position - 2);
    if (k >= list.collections.size()) return std::nullopt;
    return list.collections[k].first;
}

// Copies the form into the settings and returns whether the set of switched-off sources changed.
bool store(Settings& s, const Form& f, const StartupList& startup) {
    s.announce_titles = f.announce_titles;
    s.announce_status = f.announce_status;
    s.announce_actions = f.announce_actions;
    s.close_lists_when_playing = f.close_lists_when_playing;
    s.play_last_at_startup = f.play_last_at_startup;
    s.main_list = main_list_at(startup, f.startup);
    s.check_updates = f.check_updates;
    s.report_plays = f.report_plays;
    s.play_on_move = f.play_on_move;
    s.expand_dial_folders = f.expand_dial_folders;
    s.fm_sound = f.fm_sound;
    s.close_to_tray = f.close_to_tray;
    s.maximize_on_start = f.maximize_on_start;

    // Starts from the current values, so a box that does not parse keeps its old value. clamped
    // then bounds whatever was read.
    BufferSettings buffers = s.buffers;
    read_number(f.start_ms, buffers.start_ms);
    read_number(f.refill_limit_seconds, buffers.refill_limit_seconds);
    read_number(f.hls_segments_behind, buffers.hls_segments_behind);
    s.buffers = BufferSettings::clamped(buffers);

    // Within the limits of the next start too: a time-shift buffer of 4000000000 minutes would
    // grow without bound until then.
    TimeshiftSettings timeshift = s.timeshift;
    timeshift.enabled = f.timeshift;
    read_number(f.minutes, timeshift.minutes);
    timeshift.encoded_ring = f.encoded_ring;
    read_number(f.max_mb, timeshift.max_mb);
    read_number(f.seek_step_seconds, timeshift.seek_step_seconds);
    s.timeshift = TimeshiftSettings::clamped(timeshift);

    RecordSettings recording = s.recording;
    static constexpr RecordFormat formats[] = {RecordFormat::Original, RecordFormat::Wav, RecordFormat::Mp3,
                                               RecordFormat::Flac};
    // No selection (-1) or an index out of range stores Original. The table must follow the order
    // of the choice items made in build_recording.
    recording.format = f.format >= 0 && f.format < 4 ? formats[f.format] : RecordFormat::Original;
    read_number(f.mp3_bitrate_kbps, recording.mp3_bitrate_kbps);
    recording.mp3_vbr = f.mp3_vbr;
    // A blank folder box becomes none.
    recording.dir = parse_token(f.dir);
    s.recording = RecordSettings::clamped(recording);

    s.recognition.enabled = f.recognition;
    // Index 1 is AudD. Any other value, no selection included, is stream metadata.
    s.recognition.provider = f.provider == 1 ? RecognitionProvider::Audd : RecognitionProvider::Metadata;
    s.recognition.audd_token = parse_token(f.audd_token);
    s.recognition.only_when_no_metadata = f.only_when_no_metadata;
    s.recognition.announce = f.announce_recognized;

    s.scrobble.enabled = f.scrobble;
    s.scrobble.listenbrainz_token = parse_token(f.listenbrainz_token);
    s.scrobble.lastfm_api_key = parse_token(f.lastfm_api_key);
    s.scrobble.lastfm_secret = parse_token(f.lastfm_secret);
    s.scrobble.lastfm_session_key = parse_token(f.lastfm_session_key);
    s.scrobble.lastfm_base = parse_token(f.lastfm_base);

    // Compared before the assignment, so true means the switched-off set really differs. apply
    // starts browsing again only then.
    const bool changed = f.switched_off != s.disabled_sources;
    s.disabled_sources = f.switched_off;
    return changed;
}

// ---------------------------------------------------------------- the source switches

std::vector<SourceSwitch> switch_entries(const Rows& items, const std::set<std::string>& switched_off) {
    // Only folder rows become switches. A switch is on unless its id is in switched_off.
    std::vector<SourceSwitch> out;
    for (const BrowseItem& item : items)
        if (const BrowseItem::Folder* f = item.as_folder()) out.push_back({f->id, f->name, !switched_off.contains(f->id)});
    return out;
}

std::vector<std::string> switch_label(const std::vector<SourceSwitch>& entries) {
    std::vector<std::string> out;
    out.reserve(entries.size());
    for (const SourceSwitch& s : entries) out.push_back(item_text(s));
    return out;
}

// The ids of the switches that are off, in list order. read merges both lists into one set.
std::vector<std::string> switched_off_ids(const std::vector<SourceSwitch>& entries) {
    std::vector<std::string> out;
    for (const SourceSwitch& s : entries)
        if (!s.on) out.push_back(s.id);
    return out;
}

void toggle_selected(SwitchList& switches) {
    const int selected = switches.list->GetSelection();
    // No selection, or a selection past the entries, does nothing.
    if (selected == wxNOT_FOUND || static_cast<std::size_t>(selected) >= switches.entries->size()) return;
    const auto i = static_cast<std::size_t>(selected);
    (*switches.entries)[i].on = !(*switches.entries)[i].on;
    show_switch(switches, i);
    // The row is selected again once its text has been rewritten.
    switches.list->SetSelection(selected);
    // The row's name with its state: "on" alone does not say which switch the key turned.
    const SourceSwitch& now = (*switches.entries)[i];
    say_switched(switches, now.label + (now.on ? " on" : " off"));
}

void set_all(SwitchList& switches, bool on) {
    const int selected = switches.list->GetSelection();
    // Every entry is set and its row rewritten, even those already in the wanted state.
    for (std::size_t i = 0; i < switches.entries->size(); ++i) {
        (*switches.entries)[i].on = on;
        show_switch(switches, i);
    }
    // Restores the selection, or selects the first row when none was selected, so the list keeps a
    // current row. An empty list is left alone.
    if (!switches.entries->empty()) switches.list->SetSelection(selected == wxNOT_FOUND ? 0 : selected);
    // What was switched, as a toggle says its row's name: "on" alone says nothing of which.
    say_switched(switches, "All " + text::lower(switches.what) + (on ? " on" : " off"));
}

// entries is a shared pointer, so the SwitchList copies held by the three handlers and by OkState
// all see the same switch states. read gathers them on OK.
SwitchList source_switches(const std::shared_ptr<AppCell>& app, wxWindow* page, wxSizer* sizer,
                           const std::string& label, const std::string& what, const Rows& items,
                           const std::set<std::string>& switched_off) {
    SwitchList switches;
    switches.app = app;
    switches.what = what;
    switches.entries = std::make_shared<std::vector<SourceSwitch>>(switch_entries(items, switched_off));
    sizer->Add(new wxStaticText(page, wxID_ANY, wxString::FromUTF8(label)), 0, wxLEFT | wxRIGHT | wxTOP, 5);
    wxArrayString texts;
    for (const std::string& t : switch_label(*switches.entries)) texts.Add(wxString::FromUTF8(t));
    switches.list = new wxListBox(page, wxID_ANY, wxDefaultPosition, wxDefaultSize, texts, wxLB_SINGLE);
    // The first row is selected when there is one, so Space works straight away.
    if (!texts.empty()) switches.list->SetSelection(0);
    sizer->Add(switches.list, 1, wxEXPAND | wxALL, 5);
    accessible::set_name(switches.list, label);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* on_button = new wxButton(page, wxID_ANY, wxString::FromUTF8("All " + what + " On"));
    auto* off_button = new wxButton(page, wxID_ANY, wxString::FromUTF8("All " + what + " Off"));
    buttons->Add(on_button, 0, wxALL, 5);
    buttons->Add(off_button, 0, wxALL, 5);
    sizer->Add(buttons, 0, wxALL, 0);

    // Space toggles the selected switch. Every other key goes on to the list's own handling.
    switches.list->Bind(wxEVT_KEY_DOWN, [switches](wxKeyEvent& e) mutable {
        if (e.GetKeyCode() != WXK_SPACE) {
            e.Skip();
            return;
        }
        toggle_selected(switches);
    });
    switches.list->Bind(wxEVT_LISTBOX_DCLICK, [switches](wxCommandEvent&) mutable { toggle_selected(switches); });
    on_button->Bind(wxEVT_BUTTON, [switches](wxCommandEvent&) mutable { set_all(switches, true); });
    off_button->Bind(wxEVT_BUTTON, [switches](wxCommandEvent&) mutable { set_all(switches, false); });
    return switches;
}

// ---------------------------------------------------------------- the dialog

namespace {

// The page controls, set by the build functions and read once by read when OK is pressed. The
// dialog owns them.
struct Controls {
    // General
    wxCheckBox* announce_titles = nullptr;
    wxCheckBox* announce_status = nullptr;
    wxCheckBox* announce_actions = nullptr;
    wxCheckBox* close_lists = nullptr;
    wxCheckBox* play_last = nullptr;
    wxChoice* startup = nullptr;
    wxCheckBox* expand = nullptr;
    wxCheckBox* check_updates = nullptr;
    wxCheckBox* report_plays = nullptr;
    wxCheckBox* play_on_move = nullptr;
    wxCheckBox* close_to_tray = nullptr;
    wxCheckBox* maximize = nullptr;
    // Playback
    wxCheckBox* fm_sound = nullptr;
    wxTextCtrl* start_ms = nullptr;
    wxTextCtrl* refill = nullptr;
    wxTextCtrl* segments = nullptr;
    wxCheckBox* timeshift = nullptr;
    wxTextCtrl* minutes = nullptr;
    wxCheckBox* encoded_ring = nullptr;
    wxTextCtrl* max_mb = nullptr;
    wxTextCtrl* seek_step = nullptr;
    // Recording
    wxChoice* format = nullptr;
    wxTextCtrl* bitrate = nullptr;
    wxCheckBox* vbr = nullptr;
    wxTextCtrl* dir = nullptr;
    // Songs
    wxCheckBox* recognition = nullptr;
    wxChoice* provider = nullptr;
    wxTextCtrl* audd_token = nullptr;
    wxCheckBox* only_when = nullptr;
    wxCheckBox* announce_recognized = nullptr;
    wxCheckBox* scrobble = nullptr;
    wxTextCtrl* listenbrainz = nullptr;
    wxTextCtrl* lastfm_key = nullptr;
    wxTextCtrl* lastfm_secret = nullptr;
    wxTextCtrl* lastfm_session = nullptr;
    wxTextCtrl* lastfm_base = nullptr;
};

// What OK works with.
struct OkState {
    // Weak, so the OK handler holding OkState does not keep the application alive. apply locks it
    // when OK is pressed.
    std::weak_ptr<AppCell> app;
    wxDialog* dialog = nullptr;
    Controls c;
    StartupList startup;
    SwitchList directories;
    SwitchList networks;
};

std::string text_of(const wxTextCtrl* t) { return t->GetValue().utf8_string(); }

// Text boxes are read as UTF-8 strings and left unparsed. store parses and bounds them.
Form read(const OkState& st) {
    const Controls& c = st.c;
    Form f;
    f.announce_titles = c.announce_titles->GetValue();
    f.announce_status = c.announce_status->GetValue();
    f.announce_actions = c.announce_actions->GetValue();
    f.close_lists_when_playing = c.close_lists->GetValue();
    f.play_last_at_startup = c.play_last->GetValue();
    f.startup = c.startup->GetSelection();
    f.expand_dial_folders = c.expand->GetValue();
    f.check_updates = c.check_updates->GetValue();
    f.report_plays = c.report_plays->GetValue();
    f.play_on_move = c.play_on_move->GetValue();
    f.close_to_tray = c.close_to_tray->GetValue();
    f.maximize_on_start = c.maximize->GetValue();
    f.fm_sound = c.fm_sound->GetValue();
    f.start_ms = text_of(c.start_ms);
    f.refill_limit_seconds = text_of(c.refill);
    f.hls_segments_behind = text_of(c.segments);
    f.timeshift = c.timeshift->GetValue();
    f.minutes = text_of(c.minutes);
    f.encoded_ring = c.encoded_ring->GetValue();
    f.max_mb = text_of(c.max_mb);
    f.seek_step_seconds = text_of(c.seek_step);
    f.format = c.format->GetSelection();
    f.mp3_bitrate_kbps = text_of(c.bitrate);
    f.mp3_vbr = c.vbr->GetValue();
    f.dir = text_of(c.dir);
    f.recognition = c.recognition->GetValue();
    f.provider = c.provider->GetSelection();
    f.audd_token = text_of(c.audd_token);
    f.only_when_no_metadata = c.only_when->GetValue();
    f.announce_recognized = c.announce_recognized->GetValue();
    f.scrobble = c.scrobble->GetValue();
    f.listenbrainz_token = text_of(c.listenbrainz);
    f.lastfm_api_key = text_of(c.lastfm_key);
    f.lastfm_secret = text_of(c.lastfm_secret);
    f.lastfm_session_key = text_of(c.lastfm_session);
    f.lastfm_base = text_of(c.lastfm_base);
    // Both switch lists feed one set, so a directory and a network with the same id count once.
    for (const SwitchList* list : {&st.directories, &st.networks})
        for (std::string& id : switched_off_ids(*list->entries)) f.switched_off.insert(std::move(id));
    return f;
}

// OK: everything stored, published to the parts of the program that keep their own copy, saved.
void apply(OkState& st) {
    auto cell = st.app.lock();
    // With the application gone or not available, nothing is stored and the dialog stays open.
    if (!cell) return;
    auto a = cell->take();
    if (!a) return;
    App& app = **a;
    const Form form = read(st);
    // Sources are told of the new set, and browsing is reset, only when the switched-off set
    // changed.
    if (store(app.settings, form, st.startup)) {
        app.sources->set_disabled(app.settings.disabled_sources);
        // Browse starts again from its roots, nothing cached; its order stays.
        app.browse_state.forget_listings();
    }
    // A failed save says "Not saved"; the rest still applies.
    app.save_settings();
    // The player, buffers and main tree keep their own copies of settings, so they are updated
    // after every OK, whether or not anything changed.
    app.player->send(PlayerCommand::SetFmSound{app.settings.fm_sound});
    app.apply_buffer_settings();
    app.rebuild_tree();
    const RecognitionSettings& r = app.settings.recognition;
    // AudD chosen without a token is warned of. The settings are stored all the same.
    if (r.enabled && r.provider == RecognitionProvider::Audd && !r.audd_token) {
        // Held, so that it is spoken once the dialog has gone.
        speech::hold();
        app.show_message(missing_token_warning);
        app.speak(missing_token_warning, 10);
    }
    // The dialog closes only here, after everything has been stored and sent.
    st.dialog->EndModal(wxID_OK);
}

// Two-state boxes, so a value is always on or off.
wxCheckBox* check(wxWindow* page, wxSizer* sizer, const char* label, bool value) {
    auto* box = new wxCheckBox(page, wxID_ANY, wxString::FromUTF8(label), wxDefaultPosition, wxDefaultSize,
                               wxCHK_2STATE);
    box->SetValue(value);
    sizer->Add(box, 0, wxALL, 5);
    return box;
}

// A page scrolls when the dialog would be taller than the screen allows (see show).
std::pair<wxPanel*, wxBoxSizer*> add_page(wxNotebook* book, const char* title) {
    // A vertical scroll bar only, moving 10 pixels per step.
    auto* page = new wxScrolledWindow(book, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxVSCROLL);
    page->SetScrollRate(0, 10);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    page->SetSizer(sizer);
    book->AddPage(page, title);
    return {page, sizer};
}

// The dialog fits its largest page, but is no taller than tallest_dialog: a page that needs more
// scrolls, and the focus keeps the control it is on in view. (A scrolled page is as tall as its
// least height, which is set here.)
void fit_pages(wxDialog* dialog, wxNotebook* book) {
    std::vector<wxSize> needs;
    for (std::size_t i = 0; i < book->GetPageCount(); ++i) {
        needs.push_back(book->GetPage(i)->GetSizer()->GetMinSize());
        // Each page's least height is its sizer's, so Fit makes the notebook as tall as the
        // tallest page.
        book->GetPage(i)->SetMinSize(wxSize(-1, needs.back().y));
    }
    dialog->Fit();
    const int excess = dialog->GetSize().y - tallest_dialog;
    // A dialog that fits within tallest_dialog is left as Fit made it.
    if (excess <= 0 || needs.empty()) return;
    int room = 0;
    for (const wxSize& need : needs) room = std::max(room, need.y);
    // Pages needing 500 and 820 pixels with a dialog of 900 give excess 200 and room 620. The 820
    // page gets a least height of 620 and scrolls, and the 500 page is untouched.
    room -= excess;
    for (std::size_t i = 0; i < needs.size(); ++i) {
        wxWindow* page = book->GetPage(i);
        if (needs[i].y <= room) continue;
        // Its scroll bar takes from the width the controls need.
        page->SetMinSize(wxSize(needs[i].x + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, page), room));
    }
    dialog->Fit();
}

// None shows as an empty box. parse_token turns an empty box back into none.
std::string optional_text(const std::optional<std::string>& value) { return value.value_or(""); }

void build_general(OkState& st, wxNotebook* book, const Settings& s) {
    auto [page, sizer] = add_page(book, "General");
    Controls& c = st.c;
    c.announce_titles = check(page, sizer, "&Announce Song Titles", s.announce_titles);
    c.announce_status = check(page, sizer, "Announce &Connection Status", s.announce_status);
    c.announce_actions = check(page, sizer, "Announce Ac&tions", s.announce_actions);
    c.close_lists = check(page, sizer, "C&lose Lists When Playing", s.close_lists_when_playing);
    c.play_last = check(page, sizer, "Play Last Station at &Startup", s.play_last_at_startup);
    // The selection comes from startup_list, so the position maps back through main_list_at on OK.
    c.startup = choice_row(page, sizer, "Startup L&ist", st.startup.names, st.startup.selected);
    c.expand = check(page, sizer, "&Expand all directories in the main window", s.expand_dial_folders);
    c.check_updates = check(page, sizer, "Check for &Updates automatically", s.check_updates);
    c.report_plays = check(page, sizer, "&Report plays to Radio Browser", s.report_plays);
    c.play_on_move = check(page, sizer, "Play a station as I mo&ve to it", s.play_on_move);
    c.close_to_tray = check(page, sizer, "&Hide to the system tray when closed", s.close_to_tray);
    c.maximize = check(page, sizer, "Ma&ximize the window at startup", s.maximize_on_start);
}

void build_playback(OkState& st, wxNotebook* book, const Settings& s) {
    auto [page, sizer] = add_page(book, "Playback");
    Controls& c = st.c;
    const BufferSettings& b = s.buffers;
    c.fm_sound = check(page, sizer, "&FM sound between stations", s.fm_sound);
    c.start_ms = number_row(page, sizer, "Start buffer, in milliseconds:", 0, 30000, 100, static_cast<int>(b.start_ms));
    c.refill = number_row(page, sizer, "Refill limit after dropouts, in seconds:", 1, 120, 1,
                          static_cast<int>(b.refill_limit_seconds));
    c.segments = number_row(page, sizer, "HLS segments behind live:", 1, 10, 1, static_cast<int>(b.hls_segments_behind));
    c.timeshift = check(page, sizer, "&Time-Shift Playback", s.timeshift.enabled);
    c.minutes = text_row(page, sizer, "&Buffer Minutes", std::to_string(s.timeshift.minutes));
    c.encoded_ring = check(page, sizer, "Encoded Rin&g Buffer (optional: also keeps the stream as received)",
                           s.timeshift.encoded_ring);
    c.max_mb = text_row(page, sizer, "Ring Si&ze (MB, 0 is the 200 MB default)", std::to_string(s.timeshift.max_mb));
    c.seek_step = text_row(page, sizer, "&Seek Step (Seconds)", std::to_string(s.timeshift.seek_step_seconds));
}

void build_recording(OkState& st, wxNotebook* book, const Settings& s) {
    auto [page, sizer] = add_page(book, "Recording");
    Controls& c = st.c;
    // The initial selection is the format's numeric value. store maps positions back through its
    // formats table, so the item order, the enum and that table must agree.
    c.format = choice_row(page, sizer, "Recording &Format", {"Original stream format", "WAV", "MP3", "FLAC"},
                          static_cast<int>(s.recording.format));
    c.bitrate = text_row(page, sizer, "MP3 &Bitrate (kbps)", std::to_string(s.recording.mp3_bitrate_kbps));
    c.vbr = check(page, sizer, "MP3 &VBR", s.recording.mp3_vbr);
    c.dir = text_row(page, sizer, "Recordings F&older (blank is the default)", optional_text(s.recording.dir));
}

void build_songs(OkState& st, wxNotebook* book, const Settings& s) {
    auto [page, sizer] = add_page(book, "Songs");
    Controls& c = st.c;
    const RecognitionSettings& r = s.recognition;
    const ScrobbleSettings& sc = s.scrobble;
    c.recognition = check(page, sizer, "&Recognize Songs Without Metadata", r.enabled);
    c.provider = choice_row(page, sizer, "Recognition &Service", {"Stream metadata only", "AudD"},
                            r.provider == RecognitionProvider::Audd ? 1 : 0);
    // Password entries: shown masked, and a screen reader gets no token from them either.
    c.audd_token = text_row(page, sizer, "AudD &Token", optional_text(r.audd_token), wxTE_PASSWORD);
    c.only_when = check(page, sizer, "Only when the stream gives no t&itle", r.only_when_no_metadata);
    c.announce_recognized = check(page, sizer, "&Announce Recognized Songs", r.announce);
    c.scrobble = check(page, sizer, "S&crobble Listened Songs", sc.enabled);
    c.listenbrainz = text_row(page, sizer, "ListenBrainz T&oken", optional_text(sc.listenbrainz_token), wxTE_PASSWORD);
    c.lastfm_key = text_row(page, sizer, "last.fm API &Key", optional_text(sc.lastfm_api_key), wxTE_PASSWORD);
    c.lastfm_secret = text_row(page, sizer, "&last.fm Secret", optional_text(sc.lastfm_secret), wxTE_PASSWORD);
    c.lastfm_session =
        text_row(page, sizer, "last.fm Session K&ey", optional_text(sc.lastfm_session_key), wxTE_PASSWORD);
    c.lastfm_base = text_row(page, sizer, "last.fm &Base URL (blank is last.fm)", optional_text(sc.lastfm_base));
}

// Both lists share s.disabled_sources, so one id that is switched off appears off in each list
// that shows it.
void build_sources(OkState& st, wxNotebook* book, const Settings& s, const std::shared_ptr<AppCell>& cell) {
    auto [page, sizer] = add_page(book, "Sources");
    st.directories = source_switches(cell, page, sizer, "&Directories, Space turns on or off", "Directories",
                                     sources::directory_folders(), s.disabled_sources);
    st.networks = source_switches(cell, page, sizer, "&Networks, Space turns on or off", "Networks",
                                  networks::browse("net"), s.disabled_sources);
}

}  // namespace

std::optional<Action> show(const std::shared_ptr<AppCell>& cell) {
    auto st = std::make_shared<OkState>();
    st->app = cell;
    wxWindow* parent = nullptr;
    Settings copy;
    {
        auto a = cell->take();
        if (!a) return std::nullopt;
        parent = (*a)->main_window.frame;
        copy = (*a)->settings;
        st->startup = startup_list((*a)->library, copy.main_list);
    }

    // Built from the copy, so cancelling changes nothing.
    auto* dialog = new wxDialog(parent, wxID_ANY, "Settings");
    st->dialog = dialog;
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* book = new wxNotebook(dialog, wxID_ANY);
    brindle::detach_notebook_on_close(dialog, book);
    build_general(*st, book, copy);
    build_playback(*st, book, copy);
    build_recording(*st, book, copy);
    build_songs(*st, book, copy);
    build_sources(*st, book, copy, cell);
    book->SetSelection(0);
    sizer->Add(book, 1, wxEXPAND | wxALL, 5);

    auto* ok = new wxButton(dialog, ok_id, "OK");
    auto* cancel = new wxButton(dialog, wxID_CANCEL, "Cancel");
    // Enter reaches ok_id as the affirmative id, and Escape cancels.
    dialog->SetAffirmativeId(ok_id);
    dialog->SetEscapeId(wxID_CANCEL);
    ok->SetDefault();
    // A standard button row takes only standard ids by itself: OK is given its place.
    auto* row = new wxStdDialogButtonSizer();
    row->SetAffirmativeButton(ok);
    row->AddButton(cancel);
    row->Realize();
    sizer->Add(row, 0, wxEXPAND | wxALL, brindle::border(ok));
    dialog->SetSizer(sizer);
    fit_pages(dialog, book);

    // OK runs apply instead of closing. The handler holds st, so the state outlives this
    // function's local pointer.
    ok->Bind(wxEVT_BUTTON, [st](wxCommandEvent&) { apply(*st); });
    book->SetFocus();

    AppDialogHost host(cell);
    auto alive = AliveFlag::make();
    return run_modal<Action>(host, dialog, Action(ActionKind::FeatureSettings), book, alive);
}

}  // namespace sm::dialogs::features
