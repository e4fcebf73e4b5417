// xIniFile: line reading, trimming, splitting and the lookups.
#include "music/IniFile.h"

#include <cstring>

namespace VeltoFX {
namespace VeltoSound {

namespace {

// Copies at most size - 1 bytes of text[0, length) and terminates, so that an
// over-long name, key or value is cut to its field and never runs past it.
void copyField(char* field, int size, const char* text, int length)
{
    if (length > size - 1)
        length = size - 1;
    std::memcpy(field, text, static_cast<size_t>(length));
    field[length] = '\0';
}

bool isTrailingJunk(unsigned char c)
{
    return c == '\r' || c >= 0x80;
}

constexpr unsigned char kByteOrderMark[3] = {0xEF, 0xBB, 0xBF};

// A line as the parser sees it: blanks gone, the comment gone, and the bytes
// a line may trail (CR, high bytes) trimmed unless a comment followed them.
struct Line {
    char text[xIniFile::kMaxLine + 1] = {};
    int length = 0;        // characters in text
    bool overflow = false; // there was more than kMaxLine of it
    char last = '\0';      // its last character, in text or not
};

// Reads up to the next LF (consumed, not stored). The blanks and the comment
// are dropped while reading, so only what is left counts towards kMaxLine; a
// line longer than that keeps its start and says so, and its tail never
// passes for a line of its own. The first line of a parse drops a UTF-8
// byte-order mark that editors put in front of the first header.
void readLine(std::istream& in, Line& line, bool first)
{
    line.length = 0;
    line.overflow = false;
    line.last = '\0';
    int content = 0;
    int junkRun = 0;
    char lastSolid = '\0';
    bool ended = false;   // after a '#' or a NUL, nothing more counts
    bool comment = false;
    bool mark = first;
    int raw = 0;
    char c;
    while (in.get(c) && c != '\n') {
        const unsigned char u = static_cast<unsigned char>(c);
        if (mark) {
            mark = raw < 3 && u == kByteOrderMark[raw];
            if (mark && raw == 2) {
                // The three bytes were taken as text: give them back.
                line.length = content = junkRun = 0;
                line.last = lastSolid = '\0';
                mark = false;
                ++raw;
                continue;
            }
        }
        ++raw;
        if (ended)
            continue;
        if (c == '#') {
            ended = comment = true;
            continue;
        }
        // A NUL byte (binary input) ends the text of the line, as it would for
        // any C string built from it.
        if (c == '\0') {
            ended = true;
            continue;
        }
        if (c == ' ' || c == '\t')
            continue;
        if (line.length < xIniFile::kMaxLine)
            line.text[line.length++] = c;
        ++content;
        line.last = c;
        if (isTrailingJunk(u)) {
            ++junkRun;
        } else {
            junkRun = 0;
            lastSolid = c;
        }
    }
    if (!comment && junkRun > 0) {
        content -= junkRun;
        line.last = lastSolid;
    }
    line.overflow = content > xIniFile::kMaxLine;
    if (!line.overflow)
        line.length = content;
    line.text[line.length] = '\0';
}

} // namespace

xIniEntry* xIniSection::findEntry(const char* key)
{
    for (xIniEntry& entry : entries) {
        if (std::strcmp(entry.key, key) == 0)
            return &entry;
    }
    return nullptr;
}

bool xIniFile::parse(std::istream& in)
{
    // Working state of this parse only: nothing carries over to the next one
    // except the sections the document holds.
    Line line;
    char currentSection[xIniSection::kNameSize] = {};
    int lineNumber = 0;

    if (!in.good())
        return true;

    for (;;) {
        readLine(in, line, lineNumber == 0);
        ++lineNumber;
        const int length = line.length;

        if (length == 0) {
            // nothing on this line
        } else if (line.text[0] == '[' && line.last == ']') {
            // A name too long for its field keeps its start: only the name
            // "MUSIC" means anything, and no cut name can become it.
            copyField(currentSection, xIniSection::kNameSize, line.text + 1, line.overflow ? length - 1 : length - 2);
            sections.emplace_back();
            std::memcpy(sections.back().name, currentSection, sizeof currentSection);
        } else if (const char* equals = static_cast<const char*>(std::memchr(line.text, '=', static_cast<size_t>(length)))) {
            xIniEntry pair;
            copyField(pair.key, xIniEntry::kKeySize, line.text, static_cast<int>(equals - line.text));
            const int valueLength = static_cast<int>(line.text + length - (equals + 1));
            // A value is taken whole or not at all: cut, a path or a name
            // could become another one.
            pair.tooLong = line.overflow || valueLength > xIniEntry::kValueSize - 1;
            if (!pair.tooLong)
                copyField(pair.value, xIniEntry::kValueSize, equals + 1, valueLength);
            pair.line = lineNumber;

            xIniSection* target = findSection(currentSection, -1);
            if (target == nullptr) {
                // Only pairs before the first header get here (empty current
                // name, no section of that name yet).
                sections.emplace_back();
                target = &sections.back();
                std::memcpy(target->name, currentSection, sizeof currentSection);
            }
            if (xIniEntry* existing = target->findEntry(pair.key)) {
                std::memcpy(existing->value, pair.value, sizeof pair.value);
                existing->tooLong = pair.tooLong;
            } else {
                target->entries.push_back(pair);
            }
        }

        if (!in.good())
            return true;
    }
}

int xIniFile::countSections(const char* name) const
{
    int count = 0;
    for (const xIniSection& section : sections) {
        if (std::strcmp(section.name, name) == 0)
            ++count;
    }
    return count;
}

xIniSection* xIniFile::findSection(const char* name, int index)
{
    if (index == -1) {
        for (auto it = sections.rbegin(); it != sections.rend(); ++it) {
            if (std::strcmp(it->name, name) == 0)
                return &*it;
        }
        return nullptr;
    }
    if (index < 0)
        return nullptr;
    int number = 0;
    for (xIniSection& section : sections) {
        if (std::strcmp(section.name, name) == 0) {
            if (number == index)
                return &section;
            ++number;
        }
    }
    return nullptr;
}

void xIniFile::clear()
{
    sections.clear();
}

} // namespace VeltoSound
} // namespace VeltoFX
