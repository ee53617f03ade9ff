#pragma once
// What a parsed Document holds: its text, the parser's bounded heap that owns every node, and the tree.

#include <gumbo.h>

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/unicode.hpp"
#include "core/net/html.hpp"

namespace sm::html {

// Every block the parser asks for, in one list, so that a document is freed
// by walking the list rather than by the parser's own recursive clean-up,
// which no tree depth must reach; a bound on the bytes handed out; and a
// watch on the depth of every node the parser makes. Past either bound the
// parse is abandoned where it stands (the parser cannot take a refusal).
class ParserHeap {
public:
    enum class Outcome { Done, OverBudget, TooDeep };

    ParserHeap() = default;
    ParserHeap(const ParserHeap&) = delete;
    ParserHeap& operator=(const ParserHeap&) = delete;
    ~ParserHeap() { release(); }

    // Frees every block and starts a new parse with this many bytes to hand
    // out and elements no deeper than `depth` below the document.
    void reset(std::size_t budget, std::size_t depth) {
        release();
        budget_ = budget;
        depth_bound_ = depth;
        spent_ = 0;
        outcome = Outcome::Done;
        too_deep_at = 0;
    }
    void release() {
        for (Block* b = head_.next; b != &head_;) {
            Block* next = b->next;
            std::free(b);
            b = next;
        }
        head_.next = head_.prev = &head_;
        nodes_.clear();
        unplaced_.clear();
    }
    std::size_t allocated() const { return allocated_; }

    std::jmp_buf* abandon = nullptr;
    Outcome outcome = Outcome::Done;
    std::size_t too_deep_at = 0;  // where the first element too deep began

    static void* allocate(void* userdata, std::size_t size) {
        auto* heap = static_cast<ParserHeap*>(userdata);
        heap->allocated_ += size;
        heap->spent_ += size;
        if (heap->spent_ > heap->budget_) heap->give_up(Outcome::OverBudget);
        // Nodes come in blocks of their own size; the ones made before have
        // found their place in the tree by now.
        const bool node = size == sizeof(GumboNode);
        if (node && !heap->watch()) heap->give_up(Outcome::TooDeep);
        auto* b = static_cast<Block*>(std::malloc(sizeof(Block) + size));
        if (!b) heap->give_up(Outcome::OverBudget);
        b->prev = &heap->head_;
        b->next = heap->head_.next;
        heap->head_.next->prev = b;
        heap->head_.next = b;
        if (node) {
            heap->nodes_.emplace(b + 1, 0);
            heap->unplaced_.push_back(reinterpret_cast<const GumboNode*>(b + 1));
        }
        return b + 1;
    }
    static void deallocate(void* userdata, void* p) {
        if (!p) return;
        auto* heap = static_cast<ParserHeap*>(userdata);
        if (heap->nodes_.erase(p)) std::erase(heap->unplaced_, static_cast<const GumboNode*>(p));
        Block* b = static_cast<Block*>(p) - 1;
        b->prev->next = b->next;
        b->next->prev = b->prev;
        std::free(b);
    }

private:
    struct alignas(alignof(std::max_align_t)) Block {
        Block* prev;
        Block* next;
    };

    [[noreturn]] void give_up(Outcome why) {
        outcome = why;
        std::longjmp(*abandon, 1);
    }

    // Places the nodes made so far that are in the tree now; false when an
    // element among them is too deep.
    bool watch() {
        std::size_t kept = 0;
        for (const GumboNode* n : unplaced_) {
            const std::uint32_t depth = depth_of(n);
            if (depth == 0) {
                unplaced_[kept++] = n;  // not in the tree yet
                continue;
            }
            if (depth > depth_bound_ && (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE)) {
                too_deep_at = n->v.element.start_pos.offset;
                return false;
            }
        }
        unplaced_.resize(kept);
        // Nodes kept out of the tree for long are let go: the check after
        // the parse still sees them.
        if (unplaced_.size() > 64) unplaced_.erase(unplaced_.begin(), unplaced_.end() - 32);
        return true;
    }

    // How deep a node sits below the document (the document is 1); 0 when it
    // is not in the tree, or is not a node of this parse. Depths found are
    // kept, so each node is walked over about once. Only blocks made as nodes
    // are ever read.
    std::uint32_t depth_of(const GumboNode* n) {
        path_.clear();
        const GumboNode* at = n;
        std::uint32_t base = 0;
        for (;;) {
            auto it = nodes_.find(at);
            if (it == nodes_.end()) return 0;
            if (it->second) {
                base = it->second;
                break;
            }
            if (!at->parent) {
                if (at->type != GUMBO_NODE_DOCUMENT) return 0;
                base = it->second = 1;
                break;
            }
            path_.push_back(at);
            // Too deep anyway: no need to walk further.
            if (path_.size() > depth_bound_ + 1) return static_cast<std::uint32_t>(path_.size());
            at = at->parent;
        }
        for (std::size_t k = path_.size(); k-- > 0;) nodes_[path_[k]] = ++base;
        return base;
    }

    Block head_{&head_, &head_};
    std::size_t budget_ = 0;
    std::size_t depth_bound_ = 0;
    std::size_t spent_ = 0;      // in this parse
    std::size_t allocated_ = 0;  // in every parse of the document
    std::unordered_map<const void*, std::uint32_t> nodes_;  // depth below the document, 0 until known
    std::vector<const GumboNode*> unplaced_;
    std::vector<const GumboNode*> path_;
};

struct Document::Impl {
    std::string source;  // gumbo keeps pointers into the text
    ParserHeap heap;     // owns every node: the output is never handed back to gumbo
    GumboOutput* output = nullptr;
    bool truncated = false;
    std::size_t prepass_work = 0;
    mutable std::size_t select_work = 0;
};

inline bool is_element(const GumboNode* n) { return n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE; }

inline bool ascii_ieq(std::string_view a, std::string_view b) { return unicode::equals_ascii_nocase(a, b); }

inline const GumboVector& children_of(const GumboNode* n) { return n->v.element.children; }

}  // namespace sm::html
