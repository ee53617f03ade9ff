// The recognition exchange: the sample posted to AudD under the time limit, the answer read as
// events (bounded, no tree), and the one reply guaranteed by a guard.

#include "core/nowplaying/recognize.hpp"

#include <span>
#include <utility>

#include "core/base/json.hpp"
#include "core/base/unicode.hpp"
#include "core/sources/client_helpers.hpp"

namespace sm::recognize {

namespace {

// Posts the task's one reply: the song given to post(), or none when it is
// dropped unposted (an early return, an exception, the runtime going away).
class OneReply {
public:
    OneReply(chan::Sender<RecognitionReply> tx, std::string station) : tx_(std::move(tx)), station_(std::move(station)) {}
    OneReply(OneReply&&) noexcept = default;  // the moved-from sender is empty
    OneReply& operator=(OneReply&&) = delete;
    ~OneReply() { post(std::nullopt); }

    void post(std::optional<RecognizedSong> song) {
        if (!tx_) return;
        // A tuner that is gone takes nothing, without a word.
        (void)tx_.try_send(RecognitionReply{std::move(station_), std::move(song)});
        tx_.reset();
    }

private:
    chan::Sender<RecognitionReply> tx_;
    std::string station_;
};

// Picks "status", "result", and the result's "title" and "artist" out of the
// answer while it is parsed, keeping nothing else: one pass, and no memory
// beyond those texts whatever the answer holds. A key given twice counts by
// its first value.
class ReplyReader final : public json::Events {
public:
    std::optional<RecognizedSong> song() const {
        if (status_ != "success" || !result_object_ || !title_) return std::nullopt;
        auto title = unicode::trim(*title_);
        if (title.empty()) return std::nullopt;
        return RecognizedSong{artist_ ? std::string(unicode::trim(*artist_)) : std::string(), std::string(title),
                              std::nullopt};
    }

    bool null() override { return scalar(nullptr); }
    bool boolean(bool) override { return scalar(nullptr); }
    bool integer(std::int64_t) override { return scalar(nullptr); }
    bool unsigned_integer(std::uint64_t) override { return scalar(nullptr); }
    bool floating(double) override { return scalar(nullptr); }
    bool string(std::string& value) override { return scalar(&value); }

    bool begin_object() override {
        if (depth_ == 1 && slot_ == Slot::Result) {
            result_object_ = true;
            in_result_ = true;
        }
        slot_ = Slot::None;
        ++depth_;
        return true;
    }
    bool end_object() override {
        --depth_;
        if (depth_ == 1) in_result_ = false;
        return true;
    }
    bool begin_array() override {
        if (depth_ == 0) return false;  // not an object: no song, whatever follows
        slot_ = Slot::None;
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool key(std::string& key) override {
        slot_ = Slot::None;
        if (depth_ == 1) {
            if (key == "status") slot_ = claim(Slot::Status);
            else if (key == "result") slot_ = claim(Slot::Result);
        } else if (depth_ == 2 && in_result_) {
            if (key == "title") slot_ = claim(Slot::Title);
            else if (key == "artist") slot_ = claim(Slot::Artist);
        }
        return true;
    }

private:
    enum class Slot { None, Status, Result, Title, Artist };

    Slot claim(Slot s) {
        auto bit = 1u << static_cast<unsigned>(s);
        if (seen_ & bit) return Slot::None;
        seen_ |= bit;
        return s;
    }

    // A value that is not an array or object; `text` for strings.
    bool scalar(std::string* text) {
        if (depth_ == 0) return false;
        if (text) {
            if (slot_ == Slot::Status) status_ = std::move(*text);
            else if (slot_ == Slot::Title) title_ = std::move(*text);
            else if (slot_ == Slot::Artist) artist_ = std::move(*text);
        }
        slot_ = Slot::None;
        return true;
    }

    int depth_ = 0;
    Slot slot_ = Slot::None;
    unsigned seen_ = 0;
    bool result_object_ = false;
    bool in_result_ = false;
    std::optional<std::string> status_;
    std::optional<std::string> title_;
    std::optional<std::string> artist_;
};

// The request and its answer read as a song; any failure is no song.
rt::Async<std::optional<RecognizedSong>> exchange(net::ClientHandle client, net::Request request) {
    auto answer = co_await net::fetch(std::move(client), std::move(request));
    if (!answer) co_return std::nullopt;
    // The status is not looked at: the body decides.
    co_return parse_reply(unicode::lossy(answer->body));
}

rt::Async<void> run(Outbound outbound, OneReply reply, std::string token, std::vector<std::uint8_t> sample) {
    std::string address = sources::join_url(outbound.roots.audd, "/");
    if (!outbound::may_carry_token(address, false)) co_return;  // the reply says none
    net::Request request;
    request.url = std::move(address);
    request.max_body = max_reply_bytes;
    request.multipart.push_back({"api_token", std::move(token), std::nullopt, std::nullopt});
    request.multipart.push_back(
        {"file", std::string(sample.begin(), sample.end()), std::string("sample.wav"), std::string("audio/wav")});
    sample = {};
    const auto limit = outbound.timings.recognition;
    auto op = exchange(std::move(outbound.client), outbound::token_request(std::move(request), limit));
    auto song = co_await rt::with_timeout(limit, std::move(op));
    reply.post(song ? std::move(*song) : std::nullopt);
}

}  // namespace

rt::Async<void> recognize_sample(Outbound outbound, chan::Sender<RecognitionReply> reply, std::string token,
                                 std::vector<std::uint8_t> sample, std::string station_key) {
    // The guard is made here and moved into the task's frame, so that even a
    // task dropped before its first step posts its reply.
    return run(std::move(outbound), OneReply(std::move(reply), std::move(station_key)), std::move(token),
               std::move(sample));
}

std::optional<RecognizedSong> parse_reply(std::string_view reply) {
    ReplyReader reader;
    const std::string pieces[] = {std::string(reply)};
    if (!json::parse_events(std::span<const std::string>(pieces), reader)) return std::nullopt;
    return reader.song();
}

}  // namespace sm::recognize
