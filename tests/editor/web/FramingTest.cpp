/*
 * Tests the length-prefixed framing used on the helper wire. FrameWriter appends typed fields
 * after a message type, FrameDecoder cuts whole frames out of bytes fed in any pieces, and
 * FrameReader reads fields back in the order written. The tests show that the length prefix is
 * four little-endian bytes, that the header is five bytes before the body, and that a text field
 * is a four-byte little-endian length followed by its bytes. A decoder that meets a bad length
 * stays corrupt and yields nothing more.
 */
#include "editor/web/Framing.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace quill::web::wire;

namespace
{
    std::vector<std::uint8_t> concatenate (const std::vector<std::vector<std::uint8_t>>& parts)
    {
        std::vector<std::uint8_t> all;

        for (const auto& part : parts)
            all.insert (all.end(), part.begin(), part.end());

        return all;
    }
}

TEST (Framing, everyFieldKindSurvivesTheWire)
{
    // The explicit length keeps the embedded NUL and what follows it, which the pointer-only
    // constructor would drop.
    const std::string text ("quote \" back\\slash new\nline \x07 nul\0inside \xF0\x9F\x98\x80", 40);
    const std::uint8_t binary[] = { 0, 255, 10, 13, 0 };

    const auto bytes = FrameWriter (MessageType::resourceReply)
                           .u8 (200).u32 (0xdeadbeefu).u64 (0x0123456789abcdefull)
                           .text (text).text ("").block (binary, sizeof (binary))
                           .finish();

    FrameDecoder decoder;
    decoder.feed (bytes.data(), bytes.size());
    const auto frame = decoder.next();
    ASSERT_TRUE (frame.has_value());
    EXPECT_EQ (frame->type, MessageType::resourceReply);

    // The fields are read in the order they were written. ok() stays true only while no read ran
    // past the body.
    FrameReader reader (*frame);
    EXPECT_EQ (reader.u8(), 200);
    EXPECT_EQ (reader.u32(), 0xdeadbeefu);
    EXPECT_EQ (reader.u64(), 0x0123456789abcdefull);
    EXPECT_EQ (reader.text(), text);
    EXPECT_EQ (reader.text(), "");
    EXPECT_EQ (reader.block(), std::vector<std::uint8_t> (binary, binary + sizeof (binary)));
    EXPECT_TRUE (reader.ok());
    // The feed held exactly one frame, so nothing is left.
    EXPECT_FALSE (decoder.next().has_value());
}

TEST (Framing, decoderReassemblesFramesHoweverTheReadsSplitThem)
{
    // The third frame's text is over 65535 bytes long, so it spans many 4096-byte feeds.
    const auto stream = concatenate ({ FrameWriter (MessageType::navigate).text ("juce://juce.backend/").finish(),
                                       FrameWriter (MessageType::quit).finish(),
                                       FrameWriter (MessageType::pageLoaded).text (std::string (70000, 'x')).finish() });

    // A chunk of 1 feeds every byte separately, 3 splits the length prefix across feeds, and the
    // last size delivers the whole stream at once.
    for (const std::size_t chunk : { (std::size_t) 1, (std::size_t) 3, (std::size_t) 4096, stream.size() })
    {
        FrameDecoder decoder;
        std::vector<Frame> frames;

        for (std::size_t start = 0; start < stream.size(); start += chunk)
        {
            // std::min trims the final chunk when the stream size is not a multiple of the chunk.
            decoder.feed (stream.data() + start, std::min (chunk, stream.size() - start));

            // One feed may complete no frames or several, so the loop drains after every feed.
            while (auto frame = decoder.next())
                frames.push_back (std::move (*frame));
        }

        ASSERT_EQ (frames.size(), 3u) << "chunk " << chunk;
        EXPECT_EQ (frames[0].type, MessageType::navigate);
        EXPECT_EQ (FrameReader (frames[0]).text(), "juce://juce.backend/");
        EXPECT_EQ (frames[1].type, MessageType::quit);
        EXPECT_TRUE (frames[1].body.empty());
        EXPECT_EQ (FrameReader (frames[2]).text().size(), 70000u);
        EXPECT_FALSE (decoder.isCorrupt());
    }
}

TEST (Framing, decoderRefusesEmptyAndOversizedFramesForGood)
{
    struct Case { std::uint32_t length; };

    // The lengths are zero, one past the limit, and all bits set.
    for (auto c : { Case { 0 }, Case { maxFrameBytes + 1 }, Case { 0xffffffffu } })
    {
        // The bad length prefix, then a whole valid frame that must never be reached.
        const auto valid = FrameWriter (MessageType::quit).finish();
        std::vector<std::uint8_t> stream (4 + valid.size());

        // The length is written low byte first, matching the writer's own prefix.
        for (int i = 0; i < 4; ++i)
            stream[(size_t) i] = (std::uint8_t) (c.length >> (8 * i));

        std::copy (valid.begin(), valid.end(), stream.begin() + 4);

        FrameDecoder decoder;
        decoder.feed (stream.data(), stream.size());
        // The decoder must not skip the bad header and resynchronise on the valid frame behind it.
        EXPECT_FALSE (decoder.next().has_value()) << c.length;
        EXPECT_TRUE (decoder.isCorrupt()) << c.length;
    }
}

TEST (Framing, readerFailsOnTruncatedFieldsInsteadOfReadingPastTheEnd)
{
    Frame frame { MessageType::pageMessage, {} };
    frame.body = FrameWriter (MessageType::pageMessage).u32 (7).finish();
    // The first five bytes are the header, so removing them leaves just the u32 field.
    frame.body.erase (frame.body.begin(), frame.body.begin() + 5);   // keep the body only

    // A text that claims 1000 bytes where 3 remain.
    frame.body.push_back (0xe8);
    frame.body.push_back (0x03);
    frame.body.push_back (0);
    frame.body.push_back (0);
    frame.body.insert (frame.body.end(), { 'a', 'b', 'c' });

    FrameReader reader (frame);
    EXPECT_EQ (reader.u32(), 7u);
    EXPECT_TRUE (reader.ok());
    // A failed text read returns empty and marks the reader failed.
    EXPECT_EQ (reader.text(), "");
    EXPECT_FALSE (reader.ok());
    // After a failure, later reads return zero and the reader stays failed.
    EXPECT_EQ (reader.u64(), 0u);
    EXPECT_FALSE (reader.ok());
}
