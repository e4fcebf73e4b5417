// xIniFile: the playlist file reader. Parses "[section]" headers and
// "key=value" lines with '#' comments into an ordered list of named sections.
//
// The reader knows nothing about music; the playlist loader of the music
// sequence gives the sections and keys their meaning. Internal to the library.
//
// Threads: a document is not locked. The loader holds g_soundLock while it
// parses and looks up. The working state of a parse lives on the parser's
// stack, so parses of different documents may even overlap.
#pragma once

#include <istream>
#include <vector>

namespace VeltoFX {
namespace VeltoSound {

// One key/value pair; a plain fixed-size record, copied by value.
struct xIniEntry {
    static constexpr int kKeySize = 32;
    static constexpr int kValueSize = 128;

    char key[kKeySize] = {};      // at most 31 characters, NUL-terminated
    char value[kValueSize] = {};  // at most 127 characters, NUL-terminated
    int line = 0;                 // line the key was first read from, from 1
    // The value written did not fit: value is left empty rather than cut,
    // since a cut path or name can be another one that exists.
    bool tooLong = false;
};

struct xIniSection {
    static constexpr int kNameSize = 32;

    // Entries in the order their keys first appeared; every key once.
    std::vector<xIniEntry> entries;
    char name[kNameSize] = {};  // at most 31 characters, may be empty

    // The entry whose key equals key exactly, or null. The pointer stays valid
    // until the next parse or clear of the document.
    xIniEntry* findEntry(const char* key);
};

class xIniFile {
public:
    // Longest line taken, counted once blanks and the comment are gone. A
    // longer header keeps the start of its name; a longer pair keeps its key
    // and is marked tooLong.
    static constexpr int kMaxLine = 255;

    // Sections in the order they were opened; names may repeat.
    std::vector<xIniSection> sections;

    // Reads every line of in and appends what it finds. Sections already in
    // the document stay and later pairs may join them. A stream that is at its
    // end or has failed adds nothing. A UTF-8 byte-order mark at the start of
    // the stream is skipped. Always true.
    bool parse(std::istream& in);
    // Number of sections whose name equals name exactly.
    int countSections(const char* name) const;
    // index >= 0: the index-th section of that name in file order; -1: the
    // last one; null when there is none (and for any other negative index).
    // The pointer stays valid until the next parse or clear.
    xIniSection* findSection(const char* name, int index);
    // Removes all sections with their entries.
    void clear();
};

} // namespace VeltoSound
} // namespace VeltoFX
