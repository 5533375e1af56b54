#pragma once

// The wire format between the plug-in and its browser helper. Plain C++ so that
// the helper, which knows nothing of the framework, shares it.
//
// A frame is a little-endian 32-bit length N followed by N bytes: one byte of
// message type, then the message's fields. Numbers are little-endian; a text or
// a byte block is a 32-bit length followed by its bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill::web::wire
{

enum class MessageType : std::uint8_t
{
    // plug-in to helper
    configure = 1,      // text initScript, u32 count + texts userScripts, text allowedOrigin
    navigate,           // text url
    unloadPage,         // (none): show a blank page until the next navigate
    evaluate,           // u32 id (0: no answer wanted), u32 document (0: whichever is current), text script
    resourceReply,      // u32 id, u32 status, text mimeType, bytes data
    navigationReply,    // u32 id, u8 allow
    quit,               // (none)

    // helper to plug-in
    ready = 64,         // u64 X window of the plug to embed
    pageMessage,        // u32 document, text pageUrl, text message
    resourceRequest,    // u32 id, text url
    navigationRequest,  // u32 id, text url
    evaluationResult,   // u32 id, u8 ok, text json (ok) or error message
    pageLoaded          // text url
};

/** Frames larger than this are refused as corrupt: the largest page file is a few hundred kB. */
constexpr std::uint32_t maxFrameBytes = 64u * 1024u * 1024u;

struct Frame
{
    MessageType type {};
    std::vector<std::uint8_t> body;
};

//==============================================================================
class FrameWriter
{
public:
    explicit FrameWriter (MessageType type)
    {
        bytes.resize (4);
        bytes.push_back (static_cast<std::uint8_t> (type));
    }

    FrameWriter& u8 (std::uint8_t value)       { bytes.push_back (value); return *this; }
    FrameWriter& u32 (std::uint32_t value)     { return little (value, 4); }
    FrameWriter& u64 (std::uint64_t value)     { return little (value, 8); }

    FrameWriter& text (std::string_view value) { return block (value.data(), value.size()); }

    FrameWriter& block (const void* data, std::size_t size)
    {
        u32 (static_cast<std::uint32_t> (size));
        const auto* first = static_cast<const std::uint8_t*> (data);
        bytes.insert (bytes.end(), first, first + size);
        return *this;
    }

    /** The whole frame, length prefix included. */
    std::vector<std::uint8_t> finish() const
    {
        auto result = bytes;
        const auto length = static_cast<std::uint32_t> (result.size() - 4);

        for (int i = 0; i < 4; ++i)
            result[(std::size_t) i] = static_cast<std::uint8_t> (length >> (8 * i));

        return result;
    }

private:
    FrameWriter& little (std::uint64_t value, int count)
    {
        for (int i = 0; i < count; ++i)
            bytes.push_back (static_cast<std::uint8_t> (value >> (8 * i)));

        return *this;
    }

    std::vector<std::uint8_t> bytes;
};

//==============================================================================
/** Reads the fields of one frame's body in order. Reading past the end fails
    the reader for good and yields zeros and empty texts. */
class FrameReader
{
public:
    explicit FrameReader (const Frame& frameToRead) : body (frameToRead.body) {}

    std::uint8_t u8()   { return (std::uint8_t) little (1); }
    std::uint32_t u32() { return (std::uint32_t) little (4); }
    std::uint64_t u64() { return little (8); }

    std::string text()
    {
        const auto size = u32();

        if (! take (size))
            return {};

        return std::string (reinterpret_cast<const char*> (body.data() + position - size), size);
    }

    std::vector<std::uint8_t> block()
    {
        const auto size = u32();

        if (! take (size))
            return {};

        return std::vector<std::uint8_t> (body.begin() + (std::ptrdiff_t) (position - size),
                                          body.begin() + (std::ptrdiff_t) position);
    }

    bool ok() const noexcept { return ! failed; }

private:
    bool take (std::size_t size)
    {
        if (failed || body.size() - position < size)
        {
            failed = true;
            return false;
        }

        position += size;
        return true;
    }

    std::uint64_t little (int count)
    {
        if (! take ((std::size_t) count))
            return 0;

        std::uint64_t value = 0;

        for (int i = 0; i < count; ++i)
            value |= (std::uint64_t) body[position - (std::size_t) count + (std::size_t) i] << (8 * i);

        return value;
    }

    const std::vector<std::uint8_t>& body;
    std::size_t position = 0;
    bool failed = false;
};

//==============================================================================
/** Cuts a byte stream into frames, however the reads happened to split it. */
class FrameDecoder
{
public:
    void feed (const void* data, std::size_t size)
    {
        const auto* first = static_cast<const std::uint8_t*> (data);
        pending.insert (pending.end(), first, first + size);
    }

    /** The next complete frame, or nothing while it is incomplete or the stream is corrupt. */
    std::optional<Frame> next()
    {
        if (corrupt || pending.size() - consumed < 4)
            return {};

        std::uint32_t length = 0;

        for (int i = 0; i < 4; ++i)
            length |= (std::uint32_t) pending[consumed + (std::size_t) i] << (8 * i);

        if (length == 0 || length > maxFrameBytes)
        {
            corrupt = true;
            return {};
        }

        if (pending.size() - consumed - 4 < length)
            return {};

        const auto start = consumed + 4;
        Frame frame;
        frame.type = static_cast<MessageType> (pending[start]);
        frame.body.assign (pending.begin() + (std::ptrdiff_t) start + 1,
                           pending.begin() + (std::ptrdiff_t) (start + length));
        consumed = start + length;

        if (consumed == pending.size())
        {
            pending.clear();
            consumed = 0;
        }
        else if (consumed > 65536)
        {
            pending.erase (pending.begin(), pending.begin() + (std::ptrdiff_t) consumed);
            consumed = 0;
        }

        return frame;
    }

    /** True once a length prefix was zero or beyond maxFrameBytes: nothing after it can be trusted. */
    bool isCorrupt() const noexcept { return corrupt; }

private:
    std::vector<std::uint8_t> pending;
    std::size_t consumed = 0;
    bool corrupt = false;
};

} // namespace quill::web::wire
