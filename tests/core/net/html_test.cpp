// The HTML tree and its selectors: the supported forms and refusals, descendant chains at any
// depth, element texts, and hostile nesting and attributes cut within bounds.

#include "core/net/html.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/hostile.hpp"

namespace sm::html {
namespace {

// The "id" attributes of the matches, in order.
std::vector<std::string> ids(const Document& doc, std::string_view selector) {
    std::vector<std::string> out;
    for (const auto& e : doc.select(selector)) out.emplace_back(e.attr("id").value_or("?"));
    return out;
}

TEST(HtmlSelect, MatchesTheSupportedForms) {
    auto doc = Document::parse(R"(<!doctype html><title id=t>x</title>
<audio id=a1 src="/one.mp3"><source id=s1 src="/two.ogg"></audio>
<video id=v1><source id=s2 src="/three.mp4"><SOURCE id=s3></video>
<div id=d1><source id=s4 src="/loose.mp3"></div>
<meta id=m1 property="og:audio" content="/og.mp3"><meta id=m2 property="OG:AUDIO" content="x">
<a id=l1 href="/">root</a><a id=l2>no href</a>
<custom-el id=c1 data-x="1"></custom-el>
<div id=a-player data-stream="http://s/1"></div><div id=a-player></div>)");

    struct Case {
        std::string_view selector;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"audio[src], audio source[src], video source[src]", {"a1", "s1", "s2"}},
        {"meta[property=\"og:audio\"]", {"m1"}},
        {"a[href]", {"l1"}},
        {"A[HREF]", {"l1"}},
        {"title", {"t"}},
        {"custom-el[data-x]", {"c1"}},
        {"#a-player[data-stream]", {"a-player"}},
        {"video source", {"s2", "s3"}},
        {"body source[src]", {"s1", "s2", "s4"}},
        {"nothing-here", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ids(doc, c.selector), c.expected) << c.selector;

    std::size_t all = doc.select("*").size();
    EXPECT_GT(all, 14u);  // html, head, body and every element above
}

TEST(HtmlSelect, RefusesWhatItDoesNotKnow) {
    for (std::string_view bad : {"a > b", "a.", "a[x=]", "[", "a,", "", "a:hover", "a ~ b", "a:not(b c)",
                                 "a:not(:not(b))", "a:not(b"})
        EXPECT_FALSE(Selector::parse(bad).has_value()) << bad;
}

TEST(HtmlSelect, ClassesNegationUnquotedValuesAndScopedSearch) {
    auto doc = Document::parse(R"(<ul class="list  main"><li id=i1 class="next"><a id=a1 href=x>1</a></li>
<li id=i2 class="next disabled"><a id=a2 href=y>2</a></li><li id=i3 class=nextish><a id=a3 rel=next>3</a></li>
</ul><table><tr id=r1><td><h4 id=h1>one</h4><h4 id=h2>two</h4></td></tr></table>)");
    struct Case {
        std::string_view selector;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {".next", {"i1", "i2"}},
        {"li.next.disabled", {"i2"}},
        {"ul.main a", {"a1", "a2", "a3"}},
        {".next:not(.disabled) a[href], a[rel=next]", {"a1", "a3"}},
        {"li:not(#i1):not(.nextish)", {"i2"}},
        {"a[rel=next]", {"a3"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ids(doc, c.selector), c.expected) << c.selector;

    auto row = doc.select("tr").at(0);
    auto h4 = Selector::parse("h4");
    ASSERT_TRUE(h4);
    EXPECT_EQ(row.select(*h4).size(), 2u);
    ASSERT_TRUE(row.select_first(*h4));
    EXPECT_EQ(row.select_first(*h4)->attr("id"), "h1");
    // Ancestors of the scope count for a descendant chain; the scope itself is never a match.
    auto in_list = Selector::parse("ul a");
    ASSERT_TRUE(in_list);
    EXPECT_EQ(doc.select("li").at(0).select(*in_list).size(), 1u);
    EXPECT_TRUE(doc.select("li").at(0).select(*Selector::parse("li")).empty());
}

TEST(HtmlSelect, DescendantChainsCostTheSameAtAnyDepth) {
    // A chain whose first compound matches nothing must not climb every
    // ancestor of every candidate: the steps grow with the elements, not
    // with their depth.
    auto steps_for = [](std::size_t depth) {
        std::string page;
        for (std::size_t i = 0; i < depth; ++i) page += "<div>";
        for (std::size_t i = 0; i < depth; ++i) page += "<a href=x>a</a>";
        auto doc = Document::parse(page);
        detail::match_steps() = 0;
        EXPECT_EQ(doc.select("table.nope a[href]").size(), 0u);
        return detail::match_steps();
    };
    const std::size_t shallow = steps_for(10);
    const std::size_t deep = steps_for(1000);
    EXPECT_LT(deep, shallow * 100 * 4);  // linear in the 100-fold count, with room
}

TEST(HtmlElement, TextAttributesAndNames) {
    auto doc = Document::parse("<p id=p data-a=1 data-b=2>Hello <b>big</b>\n world<!-- no --></p><x-Thing id=x></x-Thing>");
    auto p = doc.select("#p");
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].text(), "Hello big\n world");
    auto attrs = p[0].attributes();
    ASSERT_EQ(attrs.size(), 3u);
    EXPECT_EQ(attrs[1].first, "data-a");
    EXPECT_EQ(attrs[2].second, "2");
    auto x = doc.select("#x");
    ASSERT_EQ(x.size(), 1u);
    EXPECT_EQ(x[0].local_name(), "x-thing");
}

TEST(HtmlDocument, NestingUpToTheLimitIsKept) {
    std::string deep;
    for (std::size_t i = 0; i < detail::max_depth - 10; ++i) deep += "<span>";
    deep += "<a href=\"http://s/x.mp3\">x</a>";
    auto doc = Document::parse(deep);
    EXPECT_FALSE(doc.truncated());
    EXPECT_EQ(doc.select("span a[href]").size(), 1u);
    EXPECT_EQ(doc.select("body").front().text(), "x");
}

TEST(HtmlDocument, HostileNestingAndAttributesAreCut) {
    // Both shapes take the parser minutes at this size when handed over whole.
    std::string nested = "<a href=\"http://s/before.mp3\">b</a>";
    while (nested.size() < 2 * 1024 * 1024) nested += "<div>";
    auto doc = Document::parse(nested);
    EXPECT_TRUE(doc.truncated());
    EXPECT_EQ(doc.select("a[href]").size(), 1u);
    EXPECT_EQ(doc.depth(), detail::max_depth);
    EXPECT_EQ(doc.select("div").size(), detail::max_depth - 2);  // below html and body

    std::string wide = "<a href=\"http://s/before.mp3\">b</a><p ";
    for (int i = 0; wide.size() < 2 * 1024 * 1024; ++i) {
        wide += 'x';
        wide += std::to_string(i);
        wide += ' ';
    }
    wide += "><a href=\"http://s/after.mp3\">a</a>";
    EXPECT_LT(detail::safe_prefix_length(wide), wide.size());
    auto doc2 = Document::parse(wide);
    EXPECT_TRUE(doc2.truncated());
    EXPECT_EQ(doc2.select("a[href]").size(), 1u);
}

TEST(HtmlDocument, StrayEndTagsDoNotHideTheDepth) {
    // The parser ignores an end tag that closes nothing.
    std::string page = "<a href=\"http://s/before.mp3\">b</a>";
    for (std::size_t i = 0; i < 3 * detail::max_depth; ++i) page += "<div></x>";
    auto doc = Document::parse(page);
    EXPECT_TRUE(doc.truncated());
    EXPECT_EQ(doc.depth(), detail::max_depth);
    EXPECT_EQ(doc.select("a[href]").size(), 1u);

    // A matching end tag closes what lies above it too.
    std::string closed;
    for (std::size_t i = 0; i < 3 * detail::max_depth; ++i) closed += "<div><span><em>x</div>";
    EXPECT_FALSE(Document::parse(closed).truncated());
}

using test::repeat;

// Pages built to make the parser's tree deep, its work grow faster than the
// page, or its memory explode. Each is parsed with the tree's depth within the
// bound and the work (bytes examined before parsing, bytes the parser
// allocated, element tests of a descendant selection) within a fixed multiple
// of the page; none crashes, under the sanitizers too.
TEST(HtmlDocument, HostilePagesStayBoundedInDepthAndWork) {
    std::string formatting, clone = "<div><b";
    for (int round = 0; round < 100; ++round) {
        formatting += "<div>";
        for (int k = 0; k < 500; ++k) formatting += "<b a=" + std::to_string(round * 1000 + k) + ">";
        formatting += "</div>";
    }
    formatting += "x";
    for (int k = 0; k < 500; ++k) clone += " a" + std::to_string(k);
    clone += ">" + repeat("</div><div>x", 10000);
    std::string cdata = "<svg>";
    for (int round = 0; round < 400; ++round)
        cdata += repeat("<g>", 500) + "<![CDATA[" + repeat("</g>", 500) + "]]>";

    const std::pair<const char*, std::string> cases[] = {
        {"links nested in SVG", "<svg>" + repeat("<a>", 262000)},
        {"links nested in MathML", "<math>" + repeat("<a href=x>", 100000)},
        {"sources and scripts nested in SVG",
         "<audio><svg>" + repeat("<source src=x>", 60000) + repeat("<script>", 60000)},
        {"formatting reopened after each block", formatting},
        {"formatting with many attributes reopened", clone},
        {"blocks whose end tag cannot reach past a cell", repeat("<div><table><td></div>", 30000)},
        {"misnested formatting around blocks", repeat("<b><div></b>", 50000)},
        {"stray end tags below blocks", repeat("<div>", 1000) + repeat("</b>", 500000)},
        {"stray end tags below spans", repeat("<span>", 1000) + repeat("</b>", 500000)},
        {"markup in noscript", "<noscript>" + repeat("<span>", 300000)},
        {"markup after a short comment", "<!-->" + repeat("<span>", 300000) + "-->"},
        {"quote in an attribute name", "<div x\">" + repeat("<span>", 300000) + "\""},
        {"end tags inside CDATA", cdata},
        // Corners of the parser's rules for tables, selects and formatting.
        {"cells in a select in a table", repeat("<table><select><td><big><select>", 20000)},
        {"no-break reopened around SVG", repeat("<nobr><svg><hr><noscript>", 20000)},
        {"ruby in selects", repeat("<ruby><p><select><select><rt>", 20000)},
    };
    for (const auto& [what, page] : cases) {
        SCOPED_TRACE(what);
        auto doc = Document::parse(page);
        EXPECT_LE(doc.depth(), detail::max_depth);
        (void)doc.select("audio source[src], body a[href], svg script");
        EXPECT_LE(doc.work(),
                  (2 * detail::parser_bytes_per_byte + 32) * page.size() + 32 * detail::parser_bytes_slack);
    }
    // The parse stops at the first element too deep, rather than being cut
    // afterwards: the deep page costs about its depth, not its length.
    const std::string deep = "<svg>" + repeat("<a>", 262000);
    EXPECT_LT(Document::parse(deep).work(), 4 * deep.size());
}

TEST(HtmlDocument, OrdinaryLargePagesAreParsedWhole) {
    std::string page = "<!doctype html><html><head><title>t</title>";
    page += "<script>var s = '"; 
    for (int i = 0; i < 3000; ++i) page += "<div>";
    page += "';</script><style>div > p { }</style></head><body><!-- <div><div> --><ul>";
    for (int i = 0; i < 3000; ++i) page += "<li><p>item <b>" + std::to_string(i) + "</b>";
    page += "</ul><svg>";
    for (int i = 0; i < 3000; ++i) page += "<path d=\"M0 0 L1 1\"/>";
    page += "</svg>";
    for (int i = 0; i < 900; ++i) page += "<div class=\"x\" data-a='1 > 2'>";
    page += "<a href=\"http://s/last.mp3\">last</a>";
    for (int i = 0; i < 900; ++i) page += "</div>";
    page += "</body></html>";
    EXPECT_EQ(detail::safe_prefix_length(page), page.size());
    auto doc = Document::parse(page);
    EXPECT_FALSE(doc.truncated());
    EXPECT_EQ(doc.select("a[href]").size(), 1u);
}

}  // namespace
}  // namespace sm::html
