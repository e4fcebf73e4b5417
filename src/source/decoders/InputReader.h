// InputReader: the one way a decoder reads an xStreamReader (the library's
// file and memory readers, or a host's).
//
// A host's reader may be a pipe or a network stream: its seek may fail, its
// tell may answer -1, and it may throw. This wrapper keeps its own position,
// never lets an exception through (a reader that threw is not used again and
// reads as the end of the data), checks every seek and reports a reader that
// cannot seek as such, so that a decoder library opens it as a stream that
// plays from its start to its end instead of waiting on seeks that never
// happen. The first bytes read are kept, so that the content can be sniffed
// and read again from the start even when the reader cannot seek.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class xStreamReader;

namespace VeltoFX {
namespace VeltoSound {

class InputReader {
public:
    // Bytes kept from the start of the data for a reader that cannot seek.
    static constexpr std::size_t kHeadBytes = 16384;

    // knownSize: the size when the caller knows it (the library's own
    // readers), else -1 and it is measured when asked, if the reader can seek.
    explicit InputReader(xStreamReader* reader, std::int64_t knownSize = -1);
    InputReader(const InputReader&) = delete;
    InputReader& operator=(const InputReader&) = delete;

    // Bytes copied to dst; 0 at the end of the data or on an error.
    std::size_t read(void* dst, std::size_t count);
    // whence: SEEK_SET, SEEK_CUR or SEEK_END. False, position unchanged, when
    // the position cannot be reached. A seek by 0 from the current position
    // answers whether the reader can seek at all (the probe decoder
    // libraries make).
    bool seek(std::int64_t offset, int whence);
    // The position as this wrapper counts it; never -1.
    std::int64_t tell() const { return m_pos; }
    // True when the reader seeks and its size is known.
    bool seekable();
    // The size in bytes, -1 when unknown.
    std::int64_t size();
    // The reader threw or failed for good.
    bool failed() const { return m_failed; }
    // Drops the kept start of the data (once the decoder is open, nothing
    // needs it: a stream that cannot seek cannot go back anyway), so that an
    // open stream does not carry it.
    void forgetHead();
    xStreamReader* reader() const { return m_reader; }

private:
    bool rawSeek(std::int64_t position);
    bool canReplay(std::int64_t position) const;

    xStreamReader* m_reader;
    std::int64_t m_pos = 0;     // where the decoder is
    std::int64_t m_rawPos = 0;  // where the reader is
    std::int64_t m_size;        // -2: not measured yet
    std::vector<unsigned char> m_head;  // bytes [0, m_head.size()) while m_recording
    bool m_recording = true;    // everything read so far is in m_head
    int m_seekable = -1;        // -1: not probed yet
    bool m_failed = false;
};

} // namespace VeltoSound
} // namespace VeltoFX
