// Release notes to plain text over cmark's event iterator.

#include "harnwick/markdown.hpp"

#include <cmark.h>

#include <memory>
#include <optional>
#include <vector>

namespace harnwick {
namespace {

struct OpenList {
    bool numbered = false;
    // This is the next number for an ordered list. Unordered lists store 0 and never read it.
    std::uint64_t next = 1;
};

void trim_block(std::string& out) {
    while (!out.empty() && (out.back() == ' ' || out.back() == '\n')) out.pop_back();
}

// `end_block` leaves at most one blank line between blocks and adds nothing to empty output.
// `end_line` does the same with a single newline.
void end_block(std::string& out) {
    trim_block(out);
    if (!out.empty()) out += "\n\n";
}

void end_line(std::string& out) {
    trim_block(out);
    if (!out.empty()) out += "\n";
}

void append(std::string& out, const char* text) {
    if (text) out += text;
}

// A paragraph directly in an item of a tight list is no block of its own.
bool in_tight_item(cmark_node* paragraph) {
    // A paragraph in a tight list's item adds no blank line; the item's end adds one newline
    // instead.
    cmark_node* item = cmark_node_parent(paragraph);
    if (!item || cmark_node_get_type(item) != CMARK_NODE_ITEM) return false;
    cmark_node* list = cmark_node_parent(item);
    return list && cmark_node_get_list_tight(list);
}

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Where a longer text is cut: after the last line that fits, or at a character for one long line.
std::size_t bounded_end(std::string_view text) {
    // A newline at or before the limit is used if it lies in the second half. Otherwise the cut
    // falls at the limit, moved back over UTF-8 continuation bytes (10xxxxxx) so no character is
    // split. The returned index excludes the newline, and callers pass only texts longer than the
    // limit.
    std::size_t end = text.rfind('\n', max_notes_bytes);
    if (end == std::string_view::npos || end < max_notes_bytes / 2) {
        end = max_notes_bytes;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    }
    return end;
}

struct NodeFree {
    void operator()(cmark_node* n) const { cmark_node_free(n); }
};
struct IterFree {
    void operator()(cmark_iter* i) const { cmark_iter_free(i); }
};

}  // namespace

std::string render_notes(std::string_view markdown, RenderStats* stats) {
    // Real notes are far shorter; the parser's nodes grow with what it is given.
    if (markdown.size() > max_notes_bytes) markdown = markdown.substr(0, bounded_end(markdown));
    std::unique_ptr<cmark_node, NodeFree> doc(cmark_parse_document(markdown.data(), markdown.size(), CMARK_OPT_DEFAULT));
    std::string out;
    if (!doc) return out;
    std::vector<OpenList> lists;
    std::unique_ptr<cmark_iter, IterFree> it(cmark_iter_new(doc.get()));
    // The loop stops once the output passes the limit; the resize below cuts the excess.
    for (cmark_event_type ev; out.size() <= max_notes_bytes && (ev = cmark_iter_next(it.get())) != CMARK_EVENT_DONE;) {
        if (stats) ++stats->events;
        cmark_node* node = cmark_iter_get_node(it.get());
        const bool enter = ev == CMARK_EVENT_ENTER;
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_LIST:
            if (enter) {
                const bool numbered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
                lists.push_back({numbered, numbered ? static_cast<std::uint64_t>(cmark_node_get_list_start(node)) : 0});
            } else {
                if (!lists.empty()) lists.pop_back();
                // Only the outermost list's end closes a block, so nested lists stay in their
                // parent's run of lines.
                if (lists.empty()) end_block(out);
            }
            break;
        case CMARK_NODE_ITEM:
            if (enter) {
                if (!out.empty() && out.back() != '\n') out += '\n';
                // A list at nesting level n (0-based) is indented 2n spaces, capped at
                // `max_list_indent` levels: a third-level item gets 4 spaces.
                const std::size_t depth = lists.empty() ? 0 : std::min(lists.size() - 1, max_list_indent);
                out.append(2 * depth, ' ');
                // An ordered list starting at 3 numbers its items "3. ", "4. " and so on.
                if (!lists.empty() && lists.back().numbered) out += std::to_string(lists.back().next++) + ". ";
                else out += "- ";
            } else {
                end_line(out);
            }
            break;
        case CMARK_NODE_PARAGRAPH:
            if (!enter && !in_tight_item(node)) end_block(out);
            break;
        case CMARK_NODE_HEADING:
            if (!enter) end_block(out);
            break;
        // A code block's text is added and its block is closed in one step.
        case CMARK_NODE_CODE_BLOCK:  // a leaf: its text, then the block's end
            append(out, cmark_node_get_literal(node));
            end_block(out);
            break;
        case CMARK_NODE_TEXT:
        case CMARK_NODE_CODE: append(out, cmark_node_get_literal(node)); break;
        // A soft line break becomes a space, joining the paragraph's lines.
        case CMARK_NODE_SOFTBREAK: out += ' '; break;
        case CMARK_NODE_LINEBREAK: end_line(out); break;
        default: break;
        }
    }
    if (out.size() > max_notes_bytes) out.resize(bounded_end(out));
    // Whitespace is stripped from both ends of the result, so a document of blank blocks gives an
    // empty string.
    std::size_t b = 0, e = out.size();
    while (b < e && space(out[b])) ++b;
    while (e > b && space(out[e - 1])) --e;
    return out.substr(b, e - b);
}

}  // namespace harnwick
