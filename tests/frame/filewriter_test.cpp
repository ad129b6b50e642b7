// The buffered file writer of the save calls: the file ends up as unbuffered writes at
// the same positions would leave it, large writes go straight through, and a failure met
// at any flush is seen by the caller and sticks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "frame/filewriter.h"
#include "frame/state.h"
#include "support/scratch_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }

TEST(FileWriter, OrderAndPositionsAcrossSeeks) {
    pimtest::ScratchFile file(Text("0123456789"));
    {
        FileWriter out(file.hfile());
        EXPECT_EQ(out.Write("ab", 2), 2u);
        EXPECT_EQ(out.Seek(0, 1), 2);       // the queued bytes count: the real position
        EXPECT_EQ(out.Seek(14, 0), 14);     // beyond the end: the gap reads as zeros
        EXPECT_EQ(out.Write("XY", 2), 2u);
        EXPECT_EQ(out.Seek(5, 0), 5);
        EXPECT_EQ(out.Write("m", 1), 1u);
        EXPECT_EQ(out.Write("n", 1), 1u);
        EXPECT_EQ(out.Seek(-1, 2), 15);
        EXPECT_EQ(out.Write("Z", 1), 1u);
        // Nothing of the last write has reached the file yet; the end of the writer does it.
    }
    Bytes want = Text("ab234mn789");
    want.insert(want.end(), {0, 0, 0, 0, 'X', 'Z'});
    EXPECT_EQ(file.contents(), want);
}

TEST(FileWriter, LargeWritesGoStraightThroughInOrder) {
    pimtest::ScratchFile file;
    FileWriter out(file.hfile());
    EXPECT_EQ(out.Write("head", 4), 4u);
    EXPECT_TRUE(file.contents().empty());  // queued
    Bytes big(FileWriter::kBufferBytes + 7);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 13);
    EXPECT_EQ(out.Write(big.data(), static_cast<uint32_t>(big.size())), big.size());
    // On disk at once, behind the bytes queued before it.
    Bytes want = Text("head");
    want.insert(want.end(), big.begin(), big.end());
    EXPECT_EQ(file.contents(), want);

    // Small writes that overflow the buffer keep their order too.
    for (int i = 0; i < 3000; ++i) {
        const uint8_t piece[37] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
        ASSERT_EQ(out.Write(piece, sizeof piece), sizeof piece);
        want.insert(want.end(), piece, piece + sizeof piece);
    }
    EXPECT_TRUE(out.Flush());
    EXPECT_EQ(file.contents(), want);
}

// A handle that refuses writes: the failure shows at the flush that meets it, sets
// LastError 3, and the writer stays failed.
TEST(FileWriter, FailureAtAFlushSticks) {
    pimtest::ScratchFile file(Text("keep"));
    HANDLE readOnly = file.openReadOnly();
    ASSERT_NE(readOnly, INVALID_HANDLE_VALUE);
    struct Case {
        const char* name;
        int where;  // 0 Flush, 1 Seek, 2 a Write that overflows the buffer
    };
    for (const Case c : {Case{"flush", 0}, Case{"seek", 1}, Case{"overflowing write", 2}}) {
        SCOPED_TRACE(c.name);
        LastError = 0;
        FileWriter out(HandleFile(readOnly));
        EXPECT_EQ(out.Write("abc", 3), 3u);  // queued: nothing is known yet
        EXPECT_FALSE(out.Failed());
        if (c.where == 0) EXPECT_FALSE(out.Flush());
        if (c.where == 1) EXPECT_EQ(out.Seek(0, 0), -1);
        if (c.where == 2) {
            Bytes fill(FileWriter::kBufferBytes - 1);
            EXPECT_EQ(out.Write(fill.data(), static_cast<uint32_t>(fill.size())), 0u);
        }
        EXPECT_TRUE(out.Failed());
        EXPECT_EQ(LastError, PIM_LASTERROR_WRITE);
        EXPECT_EQ(out.Write("d", 1), 0u);
        EXPECT_EQ(out.Seek(0, 0), -1);
        EXPECT_FALSE(out.Flush());
    }
    CloseHandle(readOnly);
    EXPECT_EQ(file.contents(), Text("keep"));
}

// A second writer alive beside the first has no buffer: its bytes are on disk at once.
TEST(FileWriter, SecondWriterIsUnbuffered) {
    pimtest::ScratchFile a, b;
    FileWriter first(a.hfile());
    {
        FileWriter second(b.hfile());
        EXPECT_EQ(second.Write("now", 3), 3u);
        EXPECT_EQ(b.contents(), Text("now"));
    }
    EXPECT_EQ(first.Write("later", 5), 5u);
    EXPECT_TRUE(a.contents().empty());
    EXPECT_TRUE(first.Flush());
    EXPECT_EQ(a.contents(), Text("later"));
}

}  // namespace
