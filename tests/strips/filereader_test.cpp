// The read-ahead reader against plain reads of the same bytes: small reads from the
// window, reads of the direct size and beyond, seeks back and forward inside and outside
// the window, reads across the end of the file, and the file left where it stands.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <vector>

#include "frame/filereader.h"
#include "frame/state.h"
#include "support/tiff_builder.h"

using namespace pimtest;

namespace {

TEST(FileReader, ReadsWhatThePlainFileHolds) {
    std::mt19937 rng(4242);
    Bytes data(700000);
    for (auto& b : data) b = uint8_t(rng());
    TempTiff t(data);
    const int64_t size = int64_t(data.size());
    for (bool smallWindow : {false, true}) {
        SCOPED_TRACE(smallWindow ? "small window" : "shared window");
        FileSeek(t.handle(), 0, 0);
        FileReader first(t.handle());
        FileReader second(t.handle());
        FileReader& reader = smallWindow ? second : first;
        int64_t pos = 0;
        const uint32_t sizes[] = {1, 7, 128, 4095, FileReader::kDirectBytes - 1, FileReader::kDirectBytes,
                                  70000, FileReader::kBufferBytes + 3};
        Bytes got;
        for (int op = 0; op < 400; ++op) {
            if (rng() % 3 == 0) {
                // Back or on by a little (inside the window) or anywhere, the end included.
                pos = rng() % 2 ? std::max<int64_t>(0, pos - int64_t(rng() % 5000)) : int64_t(rng() % (size + 10));
                ASSERT_EQ(reader.Seek(pos), pos);
            }
            const uint32_t count = sizes[rng() % std::size(sizes)];
            got.assign(count, 0xCC);
            const int64_t want = std::clamp<int64_t>(size - pos, 0, count);
            ASSERT_EQ(reader.Read(got.data(), count), uint32_t(want)) << "op " << op << " at " << pos;
            ASSERT_TRUE(std::equal(got.begin(), got.begin() + want, data.begin() + pos)) << "op " << op;
            pos += want;
            ASSERT_EQ(reader.Tell(), pos);
        }
        EXPECT_EQ(reader.Seek(-1), -1);
        EXPECT_EQ(reader.Tell(), pos);
    }
    // A reader going away leaves the file where the reads would have.
    FileSeek(t.handle(), 10, 0);
    {
        FileReader reader(t.handle());
        uint8_t b[3];
        ASSERT_EQ(reader.Read(b, 3), 3u);
        EXPECT_EQ(b[0], data[10]);
        reader.Seek(5000);
    }
    EXPECT_EQ(FileSeek(t.handle(), 0, 1), 5000);
}

}  // namespace
