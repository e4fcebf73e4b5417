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
    return c == '\r' || c == '\n' || c == '\t' || c == ' ' || c >= 0x80;
}

// Reads up to the next LF (consumed, not stored) into line; keeps the first
// kMaxLine characters and skips the rest, so that the tail of a long line can
// never pass for a line of its own. Returns the stored length.
int readLine(std::istream& in, char (&line)[xIniFile::kMaxLine + 1])
{
    int length = 0;
    char c;
    while (in.get(c) && c != '\n') {
        if (length < xIniFile::kMaxLine)
            line[length++] = c;
    }
    line[length] = '\0';
    // A NUL byte (binary input) ends the text of the line, as it would for any
    // C string built from it.
    return static_cast<int>(std::strlen(line));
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
    char line[kMaxLine + 1] = {};
    char currentSection[xIniSection::kNameSize] = {};
    int lineNumber = 0;

    if (!in.good())
        return true;

    for (;;) {
        int length = readLine(in, line);

        while (length > 0 && isTrailingJunk(static_cast<unsigned char>(line[length - 1])))
            --length;
        line[length] = '\0';
        ++lineNumber;

        if (char* hash = std::strchr(line, '#')) {
            *hash = '\0';
            length = static_cast<int>(hash - line);
        }

        // Blanks go everywhere, not only at the ends: "name = My Song.ogg"
        // becomes "name=MySong.ogg".
        int kept = 0;
        for (int i = 0; i < length; ++i) {
            if (line[i] != ' ' && line[i] != '\t')
                line[kept++] = line[i];
        }
        length = kept;
        line[length] = '\0';

        if (length == 0) {
            // nothing on this line
        } else if (line[0] == '[' && line[length - 1] == ']') {
            copyField(currentSection, xIniSection::kNameSize, line + 1, length - 2);
            sections.emplace_back();
            std::memcpy(sections.back().name, currentSection, sizeof currentSection);
        } else if (const char* equals = std::strchr(line, '=')) {
            xIniEntry pair;
            copyField(pair.key, xIniEntry::kKeySize, line, static_cast<int>(equals - line));
            copyField(pair.value, xIniEntry::kValueSize, equals + 1,
                      static_cast<int>(line + length - (equals + 1)));
            pair.line = lineNumber;

            xIniSection* target = findSection(currentSection, -1);
            if (target == nullptr) {
                // Only pairs before the first header get here (empty current
                // name, no section of that name yet).
                sections.emplace_back();
                target = &sections.back();
                std::memcpy(target->name, currentSection, sizeof currentSection);
            }
            if (xIniEntry* existing = target->findEntry(pair.key))
                std::memcpy(existing->value, pair.value, sizeof pair.value);
            else
                target->entries.push_back(pair);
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
