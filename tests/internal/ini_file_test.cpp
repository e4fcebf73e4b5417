// The playlist file reader: line handling, headers, pairs and lookups.
#include "music/IniFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

using VeltoFX::VeltoSound::xIniEntry;
using VeltoFX::VeltoSound::xIniFile;
using VeltoFX::VeltoSound::xIniSection;

namespace {

// The whole document on one line: "[name]key=value,key=value;" per section.
std::string describe(const xIniFile& doc)
{
    std::string out;
    for (const xIniSection& section : doc.sections) {
        out += '[';
        out += section.name;
        out += ']';
        for (size_t i = 0; i < section.entries.size(); ++i) {
            if (i != 0)
                out += ',';
            out += section.entries[i].key;
            out += '=';
            // A refused value is printed as a marker, so it can't pass for an empty one: "a="
            // gives "[s]a=;", while a value of 128 characters gives "[s]v=<too long>;".
            out += section.entries[i].tooLong ? "<too long>" : section.entries[i].value;
        }
        // The semicolon closes a section even when it has no pairs, so a lone header still shows
        // up, as "[s];".
        out += ';';
    }
    return out;
}

// Each call parses into a fresh document, so no table row sees sections of another. The check on
// the result is an EXPECT because the fatal ASSERT macros need a function returning void; after a
// failure the description is still returned and compared.
std::string parsed(const std::string& text)
{
    xIniFile doc;
    std::istringstream in(text);
    EXPECT_TRUE(doc.parse(in));
    return describe(doc);
}

// One row of the table: the text fed to the reader and the describe() form it must produce. The
// label identifies the row in failure output. Input and expected text are std::string because many
// rows are built by concatenation around a length limit.
struct ReaderCase {
    const char* label;
    std::string input;
    std::string expected;
};

std::string repeat(char c, size_t n)
{
    return std::string(n, c);
}

// The long rows sit on the limits. "k=", 252 "v" and "w" make 2 + 252 + 1 = 255 characters, yet
// the value of 253 is over 127 and is refused. With 127 "k", "=", 126 "v" and "w" the total is
// again 255 and the value of 127 is kept. One more key character makes 256, and the value is
// refused although it is still 127 long. When adding rows, remember that a \x escape swallows
// every hex digit after it, so text starting with a digit or a to f needs a separate literal.
const ReaderCase kCases[] = {
    {"empty stream", "", ""},
    {"blanks go everywhere, comment cut",
     "[ MUSIC ]\nname = a b.ogg\nfile=music/a b.ogg # comment\n",
     "[MUSIC]name=ab.ogg,file=music/ab.ogg;"},
    {"hash cuts a value", "[s]\nfile=x#y.ogg\n", "[s]file=x;"},
    {"whole-line comment", "[s]\n# a=1\n  # b=2\n", "[s];"},
    {"lower-case header is its own name", "[music]\na=1\n", "[music]a=1;"},
    {"line without = is ignored", "[s]\nloop\n", "[s];"},
    {"empty key", "[s]\n=5\n", "[s]=5;"},
    {"further = belong to the value", "[s]\na=b=c\n", "[s]a=b=c;"},
    {"empty value", "[s]\na=\n", "[s]a=;"},
    {"empty section name", "[]\na=1\n", "[]a=1;"},
    {"inner bracket belongs to the name", "[a]b]\n", "[a]b];"},
    {"half headers are ignored", "[s]\n[x\nx]\n", "[s];"},
    {"header with = is still a header", "[a=b]\n", "[a=b];"},
    {"every header opens a section", "[MUSIC]\nname=a\n[MUSIC]\nname=b\n[x]\n[MUSIC]\n",
     "[MUSIC]name=a;[MUSIC]name=b;[x];[MUSIC];"},
    {"repeated key keeps its place", "[s]\nloop=1\nname=n\nloop=2\n", "[s]loop=2,name=n;"},
    {"pairs before any header", "a=1\nb=2\n[s]\nc=3\n", "[]a=1,b=2;[s]c=3;"},
    {"pairs after [] join the unnamed section opened last", "a=1\n[]\nb=2\n", "[]a=1;[]b=2;"},
    {"CR LF line ends", "[s]\r\na = 1\r\nb=2 # c\r\n\r\n", "[s]a=1,b=2;"},
    {"last line without LF", "[s]\na=1", "[s]a=1;"},
    {"trailing high bytes and blanks go", "[s]\nname=abc\xC3\xA9 \t\xFF\n", "[s]name=abc;"},
    {"high bytes before a comment stay", "[s]\nname=abc\xC3\xA9#x\xC3\xA9\n", "[s]name=abc\xC3\xA9;"},
    {"inner high bytes stay", "[s]\nname=\xC3\xA9t\xC3\xA9.ogg\n", "[s]name=\xC3\xA9t\xC3\xA9.ogg;"},
    // 255 characters are one line: the final "w" is the 255th.
    {"line of exactly 255 characters", "[s]\nk=" + repeat('v', 252) + "w\n", "[s]k=<too long>;"},
    {"pair of exactly 255 characters", "[s]\n" + repeat('k', 127) + "=" + repeat('v', 126) + "w\nz=1\n",
     "[s]" + repeat('k', 31) + "=" + repeat('v', 126) + "w,z=1;"},
    {"pair of 256 characters", "[s]\n" + repeat('k', 128) + "=" + repeat('v', 127) + "\nz=1\n",
     "[s]" + repeat('k', 31) + "=<too long>,z=1;"},
    // Blanks and comments do not count: what is left is taken whole.
    {"blanks do not count", "[s]\nk=vvvvv" + repeat(' ', 248) + "w\nz=1\n", "[s]k=vvvvvw,z=1;"},
    {"long comment after a value", "[s]\nk=v #" + repeat('c', 300) + "\nz=1\n", "[s]k=v,z=1;"},
    {"300 characters, blanks inside", "[s]\nk=v" + repeat(' ', 252) + "tail=1" + repeat('x', 39) + "\nz=1\n",
     "[s]k=vtail=1" + repeat('x', 39) + ",z=1;"},
    {"long comment line", "[s]\n#" + repeat('c', 260) + "a=1\nz=1\n", "[s]z=1;"},
    // A value that does not fit is never cut into another one; the rest of
    // the line never passes for a line of its own.
    {"value over 127 characters", "[s]\nv=" + repeat('v', 128) + "\n", "[s]v=<too long>;"},
    {"line over 255 characters", "[s]\nfile=" + repeat('p', 300) + "z=1\nname=n\n", "[s]file=<too long>,name=n;"},
    {"thousands of characters", "[s]\n" + repeat('=', 5000) + "\n" + repeat('[', 4000) + "\nz=1\n", "[s]=<too long>,z=1;"},
    {"a later value replaces a refused one", "[s]\nv=" + repeat('v', 200) + "\nv=ok\n", "[s]v=ok;"},
    {"a refused value replaces an earlier one", "[s]\nv=ok\nv=" + repeat('v', 200) + "\n", "[s]v=<too long>;"},
    {"trailing high bytes beyond 255 characters", "[s]\nk=v\r" + repeat('\xFF', 300) + "\n", "[s]k=v;"},
    // A byte-order mark at the start of the stream, and only there.
    {"byte-order mark", "\xEF\xBB\xBF[MUSIC]\nname=a\n", "[MUSIC]name=a;"},
    {"byte-order mark on a pair", "\xEF\xBB\xBFname=a\n", "[]name=a;"},
    {"byte-order mark later is text", "[s]\n\xEF\xBB\xBF[MUSIC]\n", "[s];"},
    // Names and keys are cut: no cut one can become a name or key that means
    // anything.
    {"long section name is cut", "[" + repeat('n', 40) + "]\na=1\n", "[" + repeat('n', 31) + "]a=1;"},
    {"section header over 255 characters", "[" + repeat('n', 300) + "]\na=1\n", "[" + repeat('n', 31) + "]a=1;"},
    {"long key is cut", "[s]\n" + repeat('k', 40) + "=1\n", "[s]" + repeat('k', 31) + "=1;"},
    {"keys equal after the cut are one key", "[s]\n" + repeat('k', 31) + "a=1\n" + repeat('k', 31) + "b=2\n",
     "[s]" + repeat('k', 31) + "=2;"},
};

} // namespace

TEST(IniFileTest, TableOfLines)
{
    // A mismatch doesn't end the loop, so one run reports every row that fails, each with its
    // label from the trace.
    for (const ReaderCase& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(parsed(c.input), c.expected);
    }
}

TEST(IniFileTest, FindSectionNumbersMatchesInFileOrder)
{
    xIniFile doc;
    std::istringstream in("[MUSIC]\nname=a\n[music]\nname=x\n[MUSIC]\nname=b\nloop=3\n[other]\n");
    ASSERT_TRUE(doc.parse(in));

    EXPECT_EQ(doc.countSections("MUSIC"), 2);
    EXPECT_EQ(doc.countSections("music"), 1);
    EXPECT_EQ(doc.countSections("Music"), 0);

    // The index counts matches, not positions in the file: "[music]" stands between the two
    // "[MUSIC]" headers, but the second of these is still number 1.
    xIniSection* first = doc.findSection("MUSIC", 0);
    xIniSection* second = doc.findSection("MUSIC", 1);
    // These are fatal because both pointers are dereferenced below.
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(first->findEntry("name")->value, "a");
    // "loop" stands in the second "[MUSIC]" block, so a null here shows that the lookup stays
    // inside one section and doesn't go on to the next of the same name.
    EXPECT_EQ(first->findEntry("loop"), nullptr);
    EXPECT_STREQ(second->findEntry("name")->value, "b");
    EXPECT_STREQ(second->findEntry("loop")->value, "3");
    EXPECT_EQ(second->findEntry("Name"), nullptr);

    // -1 asks for the last match and yields the very same object as index 1. Other negative
    // numbers don't count back from the end: -2 gives null although two sections match.
    EXPECT_EQ(doc.findSection("MUSIC", -1), second);
    EXPECT_EQ(doc.findSection("MUSIC", 2), nullptr);
    EXPECT_EQ(doc.findSection("MUSIC", -2), nullptr);
    EXPECT_EQ(doc.findSection("none", -1), nullptr);

    doc.clear();
    EXPECT_TRUE(doc.sections.empty());
    EXPECT_EQ(doc.countSections("MUSIC"), 0);
}

TEST(IniFileTest, EntriesRecordTheLineTheyWereFirstRead)
{
    xIniFile doc;
    std::istringstream in("# head\r\n[s]\r\nloop=1\r\n\r\nname=n\r\nloop=2\r\n");
    ASSERT_TRUE(doc.parse(in));
    ASSERT_EQ(doc.sections.size(), 1u);
    const auto& entries = doc.sections[0].entries;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_STREQ(entries[0].key, "loop");
    EXPECT_STREQ(entries[0].value, "2");
    EXPECT_EQ(entries[0].line, 3);
    EXPECT_EQ(entries[1].line, 5);
}

// The result of parse() is true here too, so a caller can't use it to tell an unreadable stream
// from an empty one.
TEST(IniFileTest, StreamThatCannotBeReadAddsNothing)
{
    xIniFile doc;
    std::ifstream missing("/nonexistent/playlist.ini");
    EXPECT_TRUE(doc.parse(missing));
    EXPECT_TRUE(doc.sections.empty());

    std::istringstream failed("[s]\na=1\n");
    // The buffer holds a valid section, so the empty result comes from the stream's state and not
    // from its text.
    failed.setstate(std::ios::failbit);
    EXPECT_TRUE(doc.parse(failed));
    EXPECT_TRUE(doc.sections.empty());
}

TEST(IniFileTest, SecondParseAppendsAndStartsWithoutASection)
{
    xIniFile doc;
    std::istringstream first("[MUSIC]\nname=a\n");
    std::istringstream second("loop=2\n[MUSIC]\nname=b\n");
    ASSERT_TRUE(doc.parse(first));
    ASSERT_TRUE(doc.parse(second));
    // The pair before the second parse's first header does not join the
    // section the first parse ended in.
    EXPECT_EQ(describe(doc), "[MUSIC]name=a;[]loop=2;[MUSIC]name=b;");

    // This pair joins the unnamed section from the second parse, though "[MUSIC]" was opened after
    // it. The search for an unnamed section thus covers what earlier parses left in the document.
    std::istringstream third("pauseTime=5\n");
    ASSERT_TRUE(doc.parse(third));
    EXPECT_EQ(describe(doc), "[MUSIC]name=a;[]loop=2,pauseTime=5;[MUSIC]name=b;");
}

TEST(IniFileTest, BinaryInputNeverWritesOutsideAField)
{
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(1234);
    for (int round = 0; round < 20; ++round) {
        std::string bytes(8192, '\0');
        for (char& b : bytes) {
            // Plenty of the characters that matter to the reader.
            static const char kSpecial[] = "[]=#\n\r\t ";
            // Half of the 512 values become a plain byte, zero and high bytes included; the other
            // half pick one of the eight special characters. A line feed therefore comes about
            // once in 16 characters, which yields many short lines. The modulo 8 keeps the index
            // off the string's terminator.
            unsigned value = random() % 512;
            b = value < 256 ? static_cast<char>(value) : kSpecial[value % 8];
        }
        xIniFile doc;
        std::istringstream in(bytes);
        ASSERT_TRUE(doc.parse(in));
        for (const xIniSection& section : doc.sections) {
            // The bounds match the table: names and keys are cut to 31 characters, and values hold
            // at most 127.
            ASSERT_LT(std::char_traits<char>::length(section.name), 32u);
            for (const xIniEntry& entry : section.entries) {
                ASSERT_LT(std::char_traits<char>::length(entry.key), 32u);
                ASSERT_LT(std::char_traits<char>::length(entry.value), 128u);
            }
        }
    }
}

// Parses of two documents at the same time do not disturb each other: the
// working state belongs to the parse.
TEST(IniFileTest, ParsesOfTwoDocumentsMayOverlap)
{
    // Tag 'a' yields "[Sa0]", "a=0", "[Sa1]", "a=1" and so on. The tag is in every name and key,
    // so a piece of one text turning up in the other document changes its description.
    auto makeText = [](char tag) {
        std::string text;
        for (int i = 0; i < 3000; ++i) {
            text += "[S" + std::string(1, tag) + std::to_string(i) + "]\n";
            text += std::string(1, tag) + "=" + std::to_string(i) + "\n";
        }
        return text;
    };
    const std::string textA = makeText('a');
    const std::string textB = makeText('b');
    xIniFile docA;
    xIniFile docB;
    // The thread holds references to textB and docB, so both must outlive it. Each thread has its
    // own stream and document, and nothing touches docB here until the join.
    std::thread other([&] {
        std::istringstream in(textB);
        docB.parse(in);
    });
    {
        std::istringstream in(textA);
        docA.parse(in);
    }
    other.join();

    // The reference documents are parsed one after the other, once the thread has ended, and the
    // overlapping parses must match them.
    xIniFile expectA;
    xIniFile expectB;
    std::istringstream inA(textA);
    std::istringstream inB(textB);
    expectA.parse(inA);
    expectB.parse(inB);
    // Comparing descriptions alone would also pass if both parses came out empty; the count rules
    // that out for the first text.
    EXPECT_EQ(docA.sections.size(), 3000u);
    EXPECT_EQ(describe(docA), describe(expectA));
    EXPECT_EQ(describe(docB), describe(expectB));
}
