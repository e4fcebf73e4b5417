// The playlist file reader on its own: any stream parses, and the document
// keeps its promises: every name, key and value is terminated within its
// field and free of blanks and '#', keys are unique within a section, and the
// lookups agree with the list of sections. The input is parsed twice into one
// document, as a second parse appends.
#include "music/IniFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

using namespace VeltoFX::VeltoSound;

namespace {

void require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "vsfuzz: %s\n", what);
        std::abort();
    }
}

void checkText(const char* text, std::size_t field, const char* what)
{
    const std::size_t length = strnlen(text, field);
    require(length < field, what);
    require(std::strpbrk(text, " \t#") == nullptr, "a blank or '#' survived the parse");
}

void checkDocument(xIniFile& doc)
{
    for (std::size_t s = 0; s < doc.sections.size(); ++s) {
        xIniSection& section = doc.sections[s];
        checkText(section.name, xIniSection::kNameSize, "section name not terminated in its field");
        for (std::size_t e = 0; e < section.entries.size(); ++e) {
            const xIniEntry& entry = section.entries[e];
            checkText(entry.key, xIniEntry::kKeySize, "key not terminated in its field");
            checkText(entry.value, xIniEntry::kValueSize, "value not terminated in its field");
            require(entry.line >= 1, "entry without a line number");
            require(section.findEntry(entry.key) == &section.entries[e], "a key occurs twice in one section");
        }
        // The lookups by name agree with the list.
        int before = 0;
        for (std::size_t t = 0; t < s; ++t)
            before += std::strcmp(doc.sections[t].name, section.name) == 0;
        require(doc.findSection(section.name, before) == &section, "findSection misses a section");
        int count = before;
        for (std::size_t t = s; t < doc.sections.size(); ++t)
            count += std::strcmp(doc.sections[t].name, section.name) == 0;
        require(doc.countSections(section.name) == count, "countSections disagrees with the list");
        require(doc.findSection(section.name, count) == nullptr, "findSection past the last match");
        require(doc.findSection(section.name, -2) == nullptr, "findSection with index -2");
    }
    if (!doc.sections.empty()) {
        xIniSection& last = doc.sections.back();
        require(doc.findSection(last.name, -1) == &last, "findSection -1 is not the last match");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    xIniFile doc;
    std::istringstream first(text);
    require(doc.parse(first), "parse returned false");
    const std::size_t once = doc.sections.size();
    checkDocument(doc);
    std::istringstream second(text);
    doc.parse(second);
    require(doc.sections.size() >= once, "a second parse lost sections");
    checkDocument(doc);
    doc.clear();
    require(doc.sections.empty(), "clear left sections");
    return 0;
}
