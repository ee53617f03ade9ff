// Message catalogues: tr() without a domain, MO files in both byte orders and hostile ones, the
// plural rules and their nesting bound, and the translator's fallbacks between catalogues.

#include "quenby/quenby.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>

namespace {

using quenby::PluralExpr;
using Kind = PluralExpr::Kind;
using Op = PluralExpr::Op;

// Builds an MO file: header, both string tables, then the strings, in either byte order.
std::string make_mo(const std::vector<std::pair<std::string, std::string>>& entries, bool big_endian = false) {
    std::string out;
    // Each word is written as the host stores it and byte-swapped when big_endian is set. On a
    // little-endian host, the default therefore gives a little-endian file.
    auto put = [&](std::uint32_t v) {
        if (big_endian) v = __builtin_bswap32(v);
        char b[4];
        std::memcpy(b, &v, 4);
        out.append(b, 4);
    };
    auto n = static_cast<std::uint32_t>(entries.size());
    // The layout is a 28-byte header of seven words, then n (length, offset) pairs for the msgids,
    // then n pairs for the translations, then the text. For n = 2: ids = 28, strs = 44, data = 60.
    std::uint32_t ids = 28, strs = ids + 8 * n, data = strs + 8 * n;
    // The words are, in order: the magic word, revision 0, the entry count, the two table offsets,
    // and then size 0 and offset 0 for the hash table.
    put(0x950412de);
    put(0);
    put(n);
    put(ids);
    put(strs);
    put(0);
    put(0);
    std::string blob;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> id_pos, str_pos;
    // All msgids are written first, then all translations. Each is followed by a NUL that its
    // recorded length leaves out, and offsets are absolute because `data` is added.
    for (const auto& [id, str] : entries) {
        id_pos.emplace_back(id.size(), data + blob.size());
        blob += id + '\0';
    }
    for (const auto& [id, str] : entries) {
        str_pos.emplace_back(str.size(), data + blob.size());
        blob += str + '\0';
    }
    for (auto [len, off] : id_pos) { put(len); put(off); }
    for (auto [len, off] : str_pos) { put(len); put(off); }
    return out + blob;
}

// This patches a word in host order, so on a little-endian host it edits files made by make_mo's
// default.
void put_word(std::string& mo, std::size_t pos, std::uint32_t v) { std::memcpy(mo.data() + pos, &v, 4); }

const std::string header =
    "Project-Id-Version: x\nContent-Type: text/plain; charset=UTF-8\n"
    "Plural-Forms: nplurals=2; plural=(n != 1);\n";

// The empty msgid carries the header. The second entry has two NUL-separated plural forms.
// "Untranslated" has an empty translation, and "Cancel" appears twice.
const std::vector<std::pair<std::string, std::string>> sample = {
    {"", header},
    {std::string("one\0other", 9), std::string("eins\0andere", 11)},
    {"Cancel", "Abbrechen"},
    {"Untranslated", ""},
    {"Cancel", "Abbruch"},  // a later entry replaces an earlier one
};

TEST(QuenbyTr, WithoutDomainEveryTextComesBackUnchanged) {
    for (const char* text : {"Cancel", "Hotkey taken: {}", "", "Grüße & {} {}"})
        EXPECT_EQ(quenby::tr(text), text);
}

TEST(QuenbyMo, ReadsEntriesFormsAndHeader) {
    auto cat = quenby::parse_mo(make_mo(sample));
    ASSERT_TRUE(cat) << cat.error();
    // Plural forms are split at their NULs, and get returns the first form. The later "Cancel"
    // wins. The empty translation and the header entry are not kept as messages, and get falls
    // back to the msgid itself. The header's Plural-Forms line becomes cat->plural.
    EXPECT_EQ(cat->messages.at("one"), (std::vector<std::string>{"eins", "andere"}));
    EXPECT_EQ(cat->get("one"), "eins");
    EXPECT_EQ(cat->get("Cancel"), "Abbruch");
    EXPECT_EQ(cat->get("Untranslated"), "Untranslated");
    EXPECT_FALSE(cat->messages.contains("Untranslated"));
    EXPECT_FALSE(cat->messages.contains(""));
    ASSERT_TRUE(cat->plural);
    EXPECT_EQ(cat->plural->nplurals, 2u);
    EXPECT_EQ(cat->plural->expr, *quenby::parse_plural("n != 1"));
}

TEST(QuenbyMo, BigEndianFileEqualsItsLittleEndianTwin) {
    auto le = quenby::parse_mo(make_mo(sample, false));
    // The reader takes the byte order from the file and must build an identical catalogue from
    // either twin.
    auto be = quenby::parse_mo(make_mo(sample, true));
    ASSERT_TRUE(le);
    ASSERT_TRUE(be) << be.error();
    EXPECT_EQ(*le, *be);
    EXPECT_EQ(be->get("one"), "eins");
}

TEST(QuenbyMo, HostileFilesAreRejected) {
    // With two entries, the header ends at 28, the msgid table runs 28–44, the translation table
    // 44–60, and the text starts at 60.
    const std::string good = make_mo({{"a", "b"}, {"c", "d"}});
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::vector<Case> cases;
    // 27 bytes is one byte short of the 28-byte header.
    cases.push_back({"27 bytes", good.substr(0, 27)});
    cases.push_back({"empty", ""});
    {
        auto m = good;
        put_word(m, 0, 0x12345678);
        cases.push_back({"wrong magic", m});
    }
    // Removing three bytes cuts off the last translation's terminating NUL and part of its text.
    cases.push_back({"truncated strings", good.substr(0, good.size() - 3)});
    // 40 bytes ends partway through the msgid table, which runs to byte 44.
    cases.push_back({"truncated tables", good.substr(0, 40)});
    {
        auto m = good;
        // The word at byte 8 is the entry count.
        put_word(m, 8, 0x10000000);  // far more entries than the file can hold
        cases.push_back({"huge count", m});
    }
    {
        auto m = good;
        // The word at byte 12 is the msgid table offset. 0xfffffff8 plus the 16 bytes the table
        // needs wraps past 2^32.
        put_word(m, 12, 0xfffffff8);  // table offset that wraps in 32 bits
        cases.push_back({"table offset overflow", m});
    }
    {
        auto m = good;
        // The msgid table starts at 28 with (length, offset) pairs, so byte 32 is the first
        // msgid's offset.
        put_word(m, 28 + 4, 0xffffffff);  // first msgid offset
        cases.push_back({"string offset overflow", m});
    }
    {
        auto m = good;
        // Byte 44 starts the translation table, so this word is the first translation's length.
        put_word(m, 28 + 16, 0xfffffff0);  // first translation length
        cases.push_back({"string length past end", m});
    }
    // Each of these files holds one string that is not valid UTF-8.
    cases.push_back({"msgid not UTF-8", make_mo({{"caf\xe9", "x"}})});
    cases.push_back({"translation not UTF-8", make_mo({{"x", "\xc0\xaf"}})});
    cases.push_back({"surrogate in UTF-8", make_mo({{"\xed\xa0\x80", "x"}})});
    cases.push_back({"cut multibyte letter", make_mo({{"x", "\xe2\x82"}})});
    for (const auto& c : cases) {
        auto r = quenby::parse_mo(c.bytes);
        ASSERT_FALSE(r) << c.what;
        // Every kind of damage is reported with the same single message.
        EXPECT_EQ(r.error(), "invalid .mo file") << c.what;
    }
    // Random corruption of a valid file never crashes the reader.
    std::string m = make_mo(sample);
    // Each byte is overwritten with three values, and every prefix is parsed too. The results are
    // discarded, because only completing without a crash is checked.
    for (std::size_t i = 0; i < m.size(); ++i) {
        for (unsigned char v : {0x00, 0x7f, 0xff}) {
            std::string bad = m;
            bad[i] = static_cast<char>(v);
            (void)quenby::parse_mo(bad);
        }
        (void)quenby::parse_mo(std::string_view(m).substr(0, i));
    }
}

// Table entries may point into one another's strings; the reader must not
// copy or check more than a small multiple of the file, however they overlap.
TEST(QuenbyMo, OverlappingStringsCostNoMoreThanTheFile) {
    // Sums the bytes of every msgid and every form the catalogue keeps.
    auto bytes_held = [](const quenby::Catalogue& cat) {
        std::size_t n = 0;
        for (const auto& [id, forms] : cat.messages) {
            n += id.size();
            for (const auto& f : forms) n += f.size();
        }
        return n;
    };
    // Every entry is a different suffix of one long string, as msgid and as translation.
    const std::uint32_t entries = 1000, length = 16 * 1024;
    // This starts from an empty file (header only) and patches the entry count and the translation
    // table offset by hand.
    std::string mo = make_mo({});
    put_word(mo, 8, entries);
    put_word(mo, 16, 28 + 8 * entries);
    // The text starts after both tables: 28 + 16 × 1000 = 16028.
    const std::uint32_t text = 28 + 16 * entries;
    mo.resize(text + length, 'x');
    for (std::uint32_t i = 0; i < entries; ++i) {
        for (std::uint32_t table : {28u, 28 + 8 * entries}) {
            // Entry i has length 16384 − i at text + i, so it runs exactly to the end of the file
            // with no NUL after it. Both tables get the same pair.
            put_word(mo, table + 8 * i, length - i);
            put_word(mo, table + 8 * i + 4, text + i);
        }
    }
    auto hostile = quenby::parse_mo(mo);
    // Copying every entry would hold about 31.8 million bytes. That is far above 4 × 32412 =
    // 129648, so the reader must either avoid the copies or refuse the file with the usual
    // message.
    if (hostile) EXPECT_LE(bytes_held(*hostile), 4 * mo.size());
    else EXPECT_EQ(hostile.error(), "invalid .mo file");

    // Sharing one short translation among many entries, as some tools do, still reads.
    std::vector<std::pair<std::string, std::string>> many;
    for (int i = 0; i < 2000; ++i) many.emplace_back("msg" + std::to_string(i), "OK");
    std::string shared = make_mo(many);
    // No "msgN" contains "OK", so the first "OK" in the text area is the first translation.
    const std::uint32_t first_ok = 28 + 16 * 2000 + static_cast<std::uint32_t>(
        std::string_view(shared).substr(28 + 16 * 2000).find("OK"));
    // 28 + 8 × 2000 is the translation table, and the +4 word of each pair is its offset. Every
    // translation is pointed at that one "OK".
    for (std::uint32_t i = 0; i < 2000; ++i) put_word(shared, 28 + 8 * 2000 + 8 * i + 4, first_ok);
    auto read = quenby::parse_mo(shared);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->messages.size(), 2000u);
    EXPECT_EQ(read->get("msg1999"), "OK");
}

TEST(QuenbyPlural, HeaderWithNestedConditional) {
    // The header has "\r\n" line ends and leading spaces before the field name. The second
    // Plural-Forms line would give nplurals 1, and the assertion of 3 shows it is ignored.
    auto rule = quenby::parse_plural_header(
        "Language: pl\r\n   Plural-Forms: nplurals=3; plural=n%10==1 && n%100!=11 ? 0 : n%10>=2 && "
        "(n%100<10 || n%100>=20) ? 1 : 2;\r\nPlural-Forms: nplurals=1; plural=0;\n");
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->nplurals, 3u);
    const auto& e = rule->expr;
    // A conditional holds three operands: the condition, the value if true, and the value if
    // false. Here the false branch is the nested conditional.
    ASSERT_EQ(e.kind, Kind::Conditional);
    EXPECT_EQ(e.operands[0].kind, Kind::Operator);
    EXPECT_EQ(e.operands[0].op, Op::And);
    // A number node compares equal with op Or, the op value the parser leaves on nodes that are
    // not operators.
    EXPECT_EQ(e.operands[1], (PluralExpr{Kind::Number, Op::Or, 0, {}}));
    ASSERT_EQ(e.operands[2].kind, Kind::Conditional);
    EXPECT_EQ(e.operands[2].operands[2].value, 2u);
}

TEST(QuenbyPlural, FirstPluralFormsLineDecides) {
    // The no-break space, ideographic space and tab before the field name are all skipped.
    auto rule = quenby::parse_plural_header("X: 1\n\u00a0\u3000\tPlural-Forms: nplurals=2; plural=n>1;\n");
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->expr.op, Op::Greater);
    // A broken first line is not rescued by a good one after it.
    EXPECT_FALSE(quenby::parse_plural_header("Plural-Forms: nplurals=2; plural=n>;\nPlural-Forms: nplurals=2; plural=n;"));
    // Only the rule up to ";" counts, and a second "plural=" ends it.
    auto cut = quenby::parse_plural_header("Plural-Forms: nplurals=2; plural=n==1 plural=junk");
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->expr.op, Op::Equal);
}

TEST(QuenbyPlural, InvalidRulesGiveNoRule) {
    // These are refused: nplurals that is zero, not a number or overflowing; a missing nplurals=
    // or plural=; the single "=", "&" and "|"; an unclosed parenthesis; two operands with no
    // operator; "N" in capitals; an empty rule; "?" without ":"; an overflowing number; a field
    // name in lower case; and a header with no Plural-Forms line.
    for (const char* h : {
             "Plural-Forms: nplurals=0; plural=0;",
             "Plural-Forms: nplurals=x; plural=0;",
             "Plural-Forms: nplurals=99999999999999999999; plural=0;",
             "Plural-Forms: nplurals=2;",
             "Plural-Forms: plural=n;",
             "Plural-Forms: nplurals=2; plural=n = 1;",
             "Plural-Forms: nplurals=2; plural=n & 1;",
             "Plural-Forms: nplurals=2; plural=n | 1;",
             "Plural-Forms: nplurals=2; plural=(n != 1;",
             "Plural-Forms: nplurals=2; plural=n n;",
             "Plural-Forms: nplurals=2; plural=N != 1;",
             "Plural-Forms: nplurals=2; plural=;",
             "Plural-Forms: nplurals=2; plural=n ? 1;",
             "Plural-Forms: nplurals=2; plural=99999999999999999999;",
             "plural-forms: nplurals=2; plural=n;",
             "Content-Type: text/plain\n",
         })
        EXPECT_FALSE(quenby::parse_plural_header(h)) << h;
}

TEST(QuenbyPlural, UnaryOperatorsAndSubtraction) {
    auto neg = quenby::parse_plural("-n");
    ASSERT_TRUE(neg);
    EXPECT_EQ(neg->kind, Kind::Negate);
    EXPECT_EQ(neg->operands[0].kind, Kind::Variable);

    auto notnot = quenby::parse_plural("!!n");
    ASSERT_TRUE(notnot);
    EXPECT_EQ(notnot->kind, Kind::Not);
    EXPECT_EQ(notnot->operands[0].kind, Kind::Not);

    // "1--1" reads as 1 minus the negation of 1, not as a decrement.
    auto sub = quenby::parse_plural("1--1");
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->op, Op::Subtract);
    EXPECT_EQ(sub->operands[1].kind, Kind::Negate);

    // Left grouping: 10-3-2 is (10-3)-2.
    auto left = quenby::parse_plural("10 - 3\t- 2");
    ASSERT_TRUE(left);
    // operands[0] is the subtraction 10 - 3 and operands[1] is 2, so the tree grows to the left.
    EXPECT_EQ(left->operands[0].op, Op::Subtract);
    EXPECT_EQ(left->operands[1].value, 2u);
}

TEST(QuenbyPlural, DeepNestingIsRefusedWithoutCrashing) {
    // `head` first: "n" + a temporary string trips g++ 12's -Wrestrict at -O3.
    auto repeat = [](std::string_view s, int n, std::string_view head = "") {
        std::string out(head);
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    const int huge = 200000;
    // Every form nests 200000 levels: parentheses, unary minus, "!", a left-leaning "+1" chain,
    // chained conditionals, and unclosed parentheses. Both entry points must refuse each of them.
    for (const std::string& rule : {
             repeat("(", huge) + "n" + repeat(")", huge),
             repeat("-", huge) + "n",
             repeat("!", huge) + "n",
             repeat("+1", huge, "n"),
             repeat("n?1:", huge) + "0",
             repeat("(", huge),
         }) {
        EXPECT_FALSE(quenby::parse_plural(rule));
        EXPECT_FALSE(quenby::parse_plural_header("Plural-Forms: nplurals=2; plural=" + rule + ";"));
    }
    // Real rules stay far below the bound.
    EXPECT_TRUE(quenby::parse_plural(repeat("(", 20) + "n" + repeat(")", 20)));
    // 20 parentheses and a 30-long "+1" chain are accepted, so the nesting bound lies above 30.
    EXPECT_TRUE(quenby::parse_plural(repeat("+1", 30, "n")));
}

TEST(QuenbyPlural, RulesChooseTheFormForACount) {
    const auto polish = quenby::parse_plural_header(
        "Plural-Forms: nplurals=3; plural=n==1 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2;");
    ASSERT_TRUE(polish);
    struct Case {
        std::uint64_t n, form;
    };
    // Traces: 22 gives 22%10 = 2 and 22%100 = 22 ≥ 20, so form 1. 12 gives 12%100 = 12, which is
    // neither < 10 nor ≥ 20, so form 2. 21 gives 21%10 = 1 < 2, so form 2, because this rule has
    // no n%10 == 1 branch.
    for (const Case c : {Case{0, 2}, Case{1, 0}, Case{2, 1}, Case{4, 1}, Case{5, 2}, Case{11, 2}, Case{12, 2},
                         Case{21, 2}, Case{22, 1}, Case{111, 2}, Case{122, 1}})
        EXPECT_EQ(polish->form(c.n), c.form) << c.n;

    struct Value {
        const char* rule;
        std::uint64_t n, value;
    };
    for (const Value v : {
             // Arithmetic is unsigned 64-bit, so -1 is 2^64 − 1. Division and modulo by 0 give 0.
             // "!" gives 0 or 1, and "?:" nests to the right.
             Value{"n/0", 7, 0},          // division by 0 gives 0, no trap
             Value{"n%0", 7, 0},
             Value{"-n", 1, ~std::uint64_t{0}},  // unsigned, as C computes it
             Value{"!n", 0, 1},
             Value{"!!n", 5, 1},
             Value{"10-3-2", 0, 5},
             Value{"n>1 || n==0", 0, 1},
             Value{"n>1 && n<5", 5, 0},
             Value{"n==1 ? 0 : n==2 ? 1 : 2", 2, 1},
         }) {
        const auto e = quenby::parse_plural(v.rule);
        ASSERT_TRUE(e) << v.rule;
        EXPECT_EQ(quenby::evaluate_plural(*e, v.n), v.value) << v.rule << " for " << v.n;
    }
    // A form the header does not have counts as the first.
    const quenby::PluralRule past{*quenby::parse_plural("n"), 2};
    EXPECT_EQ(past.form(1), 1u);
    EXPECT_EQ(past.form(5), 0u);
}

class QuenbyTranslator : public ::testing::Test {
protected:
    // The domain and locale are process-wide. Resetting them here stops one test's catalogue from
    // leaking into the next.
    void TearDown() override {
        quenby::set_domain(std::nullopt);
        quenby::set_locale("");
    }
    void write_mo(const std::string& locale, const std::string& domain, const std::string& bytes) {
        // Files go to <tmp>/<locale>/LC_MESSAGES/<domain>.mo, the folder layout that
        // bind_domain_folder is pointed at.
        auto dir = tmp.path() / locale / "LC_MESSAGES";
        std::filesystem::create_directories(dir);
        sm::test::write_file(dir / (domain + ".mo"), bytes);
    }
    sm::test::TempDir tmp;
};

TEST_F(QuenbyTranslator, FallsBackFromRegionToLanguageAndPastInvalidFiles) {
    write_mo("de", "d1", make_mo({{"Cancel", "Abbrechen"}}));
    // For d2 the de_AT file is garbage, and for d1 there is no de_AT file at all. Both must fall
    // back to "de".
    write_mo("de_AT", "d2", "garbage, not a catalogue");
    write_mo("de", "d2", make_mo({{"Cancel", "Abbrechen"}}));
    for (const char* d : {"d1", "d2"}) quenby::bind_domain_folder(d, tmp.path());
    quenby::set_locale("de_AT");
    for (const char* d : {"d1", "d2"}) {
        quenby::set_domain(d);
        EXPECT_EQ(quenby::tr("Cancel"), "Abbrechen") << d;
        EXPECT_EQ(quenby::tr("OK"), "OK") << d;
    }
}

TEST_F(QuenbyTranslator, LocaleWithoutRegionAndAbsentCatalogueIsRemembered) {
    quenby::bind_domain_folder("d3", tmp.path());
    quenby::set_domain("d3");
    quenby::set_locale("fr");
    // There is no catalogue yet, so the lookup finds nothing and records the absence for this
    // locale and domain.
    EXPECT_EQ(quenby::tr("Cancel"), "Cancel");
    // Found later on disk, but an absent catalogue is not searched for again.
    write_mo("fr", "d3", make_mo({{"Cancel", "Annuler"}}));
    EXPECT_EQ(quenby::tr("Cancel"), "Cancel");
    // Only the part before "_" is stripped: fr_CA.UTF-8 tries itself, then fr.
    quenby::set_locale("fr_CA.UTF-8");
    // Changing the locale starts a fresh search, which reaches "fr" and now finds the file.
    EXPECT_EQ(quenby::tr("Cancel"), "Annuler");
}

TEST_F(QuenbyTranslator, PluralTextsTakeTheFormOfTheirCount) {
    // Untranslated: English's singular for 1 only.
    for (std::uint64_t n : {0, 1, 2, 21})
        EXPECT_EQ(quenby::tr_plural("{} station", "{} stations", n), n == 1 ? "{} station" : "{} stations") << n;

    const std::string header_ru =
        "Content-Type: text/plain; charset=UTF-8\n"
        "Plural-Forms: nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || "
        "n%100>=20) ? 1 : 2);\n";
    // "{} station" has three forms. "{} folder" has only one form.
    write_mo("ru", "d5",
             make_mo({{"", header_ru},
                      {std::string("{} station\0{} stations", 22), std::string("{} A\0{} B\0{} C", 14)},
                      {std::string("{} folder\0{} folders", 20), std::string("{} only", 7)}}));
    quenby::bind_domain_folder("d5", tmp.path());
    quenby::set_locale("ru_RU");
    quenby::set_domain("d5");
    struct Case {
        std::uint64_t n;
        const char* text;
    };
    // Traces: 3 gives 3%10 = 3 and 3%100 < 10, so form 1. 11 gives 11%100 = 11, which fails the
    // first test and has 11%10 = 1 < 2, so form 2. 21 gives 21%10 = 1 and 21%100 ≠ 11, so form 0.
    for (const Case c : {Case{1, "{} A"}, Case{3, "{} B"}, Case{5, "{} C"}, Case{11, "{} C"}, Case{21, "{} A"}})
        EXPECT_EQ(quenby::tr_plural("{} station", "{} stations", c.n), c.text) << c.n;
    // A translation without the form asked for, and a text without a translation, stay English.
    EXPECT_EQ(quenby::tr_plural("{} folder", "{} folders", 1), "{} only");
    // The count 5 needs form 2, which this translation lacks, so the English plural is returned.
    // This differs from PluralRule::form, which falls back to the first form.
    EXPECT_EQ(quenby::tr_plural("{} folder", "{} folders", 5), "{} folders");
    EXPECT_EQ(quenby::tr_plural("{} row", "{} rows", 1), "{} row");
}

TEST_F(QuenbyTranslator, BuiltInCatalogueComesBeforeTheFolder) {
    std::string mo = make_mo({{"Cancel", "Avbryt"}});
    // Window bits of −15 give a raw deflate stream with no zlib header, at level 9. The buffer of
    // compressBound + 64 bytes is large enough for Z_FINISH to finish in one call.
    std::string deflated(compressBound(mo.size()) + 64, '\0');
    z_stream zs{};
    ASSERT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    zs.next_in = reinterpret_cast<Bytef*>(mo.data());
    zs.avail_in = static_cast<uInt>(mo.size());
    zs.next_out = reinterpret_cast<Bytef*>(deflated.data());
    zs.avail_out = static_cast<uInt>(deflated.size());
    ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    deflated.resize(zs.total_out);
    deflateEnd(&zs);

    // The same domain and locale are registered twice, first with bytes that are not deflate. The
    // result "Avbryt" shows that the valid built-in catalogue is used ahead of the file on disk.
    quenby::add_builtin_catalogue("d4", "sv", "not deflate at all");
    quenby::add_builtin_catalogue("d4", "sv", deflated);
    write_mo("sv", "d4", make_mo({{"Cancel", "from disk"}}));
    quenby::bind_domain_folder("d4", tmp.path());
    quenby::set_locale("sv_SE");
    quenby::set_domain("d4");
    EXPECT_EQ(quenby::tr("Cancel"), "Avbryt");
}

}  // namespace
