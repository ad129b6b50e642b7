// Error states, the progress protocol as a host's callback sees it, and the file wrappers.
#include "frame_fixture.h"

namespace {

using StateTest = FrameTest;

TEST_F(StateTest, HostSeesOnlyNegativeErrorCodes) {
    struct Case {
        int32_t code, seen;
    } cases[] = {{0, 0}, {PIM_ERR_SHORTREAD, 0}, {PIM_ERR_WRITE, 0}, {PIM_ERR_ABORT, 0},
                 {PIM_ERR_JPEGDECODE, 0}, {PIM_ERR_CCITTOPEN, 0}, {PIM_ERR_SUBFORMAT, -13}};
    for (const Case& c : cases) {
        ErrorCode = c.code;
        EXPECT_EQ(pimGetErrorCode(), c.seen) << c.code;
        EXPECT_EQ(ErrorCode, c.code);  // reading it clears nothing
    }
    LastError = PIM_LASTERROR_NOTTIFF;
    EXPECT_EQ(pimGetError(), PIM_LASTERROR_NOTTIFF);
}

TEST_F(StateTest, SetWaitingCallbackAnswersWithWhatItStored) {
    EXPECT_EQ(pimSetWaitingCallback(&RecordProgress), reinterpret_cast<LONG_PTR>(&RecordProgress));
    EXPECT_EQ(WaitingCallback, &RecordProgress);

    EXPECT_EQ(pimSetWaitingCallback(nullptr), 0);
    EXPECT_EQ(WaitingCallback, nullptr);
    // Progress reporting is off: nothing is called and every poll says go on.
    ProgressStart(0, 99);
    EXPECT_EQ(ProgressPoll(3), 1);
    ProgressFinish();
    EXPECT_TRUE(g_progressCalls.empty());
}

TEST_F(StateTest, ProgressStartPollFinishAsTheHostSeesThem) {
    pimSetWaitingCallback(&RecordProgress);
    ProgressRowCount = 42;  // left over from an earlier operation
    ProgressStart(0, 99);
    EXPECT_EQ(ProgressRowCount, 0);
    EXPECT_EQ(ProgressPoll(3), 1);  // the callback said 0: go on
    g_abortAtPosition = 6;
    EXPECT_EQ(ProgressPoll(6), 0);  // non-zero: abort
    ProgressFinish();
    EXPECT_EQ(g_progressCalls, (std::vector<ProgressCall>{{0, 99, 0}, {0, 99, 3}, {0, 99, 6}, {0, 99, 99}}));

    // Finish uninstalled it: the next operation reports nothing unless the host asks again.
    EXPECT_EQ(WaitingCallback, nullptr);
    g_progressCalls.clear();
    ProgressStart(0, 9);
    EXPECT_EQ(ProgressPoll(3), 1);
    ProgressFinish();
    EXPECT_TRUE(g_progressCalls.empty());
}

TEST_F(StateTest, TallRangesAreScaledIntoSixteenBits) {
    // The callback protocol is 16-bit signed: a 40,000-row image's range and positions
    // are scaled into 0 ... 32,767, so the host sees a rising position, never a wrapped one.
    pimSetWaitingCallback(&RecordProgress);
    ProgressStart(0, 39999);
    ProgressPoll(20000);
    ProgressPoll(33000);
    ProgressPoll(39999);
    ProgressFinish();
    EXPECT_EQ(g_progressCalls, (std::vector<ProgressCall>{
                                   {0, 32767, 0}, {0, 32767, 16383}, {0, 32767, 27033}, {0, 32767, 32767},
                                   {0, 32767, 32767}}));
}

TEST_F(StateTest, RangesWithinSixteenBitsKeepExactPositions) {
    pimSetWaitingCallback(&RecordProgress);
    ProgressStart(0, 32767);
    ProgressPoll(12345);
    ProgressFinish();
    EXPECT_EQ(g_progressCalls,
              (std::vector<ProgressCall>{{0, 32767, 0}, {0, 32767, 12345}, {0, 32767, 32767}}));
}

TEST_F(StateTest, FileWriteThroughRejectingHandle) {
    FrameScratchFile file(Bytes(16, 1));
    ASSERT_TRUE(file.ok());
    HANDLE readOnly = file.openReadOnly();
    ASSERT_NE(readOnly, INVALID_HANDLE_VALUE);
    const Bytes data(8, 0x77);
    EXPECT_EQ(FileWrite(HandleFile(readOnly), data.data(), 8), 0u);
    EXPECT_EQ(LastError, PIM_LASTERROR_WRITE);
    EXPECT_EQ(ErrorCode, 0);  // the caller decides the detailed code
    CloseHandle(readOnly);

    LastError = 0;
    EXPECT_EQ(FileWrite(file.hfile(), data.data(), 8), 8u);
    EXPECT_EQ(LastError, 0);
    Bytes want(16, 1);
    std::fill(want.begin(), want.begin() + 8, 0x77);
    EXPECT_EQ(file.contents(), want);
}

TEST_F(StateTest, FileReadAndSeek) {
    Bytes content(10);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i);
    FrameScratchFile file(content);
    ASSERT_TRUE(file.ok());
    const HFILE f = file.hfile();

    EXPECT_EQ(FileSeek(f, 4, FILE_BEGIN), 4);
    EXPECT_EQ(FileSeek(f, 2, FILE_CURRENT), 6);
    EXPECT_EQ(FileSeek(f, -3, FILE_CURRENT), 3);
    uint8_t buffer[16] = {};
    EXPECT_EQ(FileRead(f, buffer, 4), 4);
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{3, 4, 5, 6}));
    EXPECT_EQ(FileRead(f, buffer, 16), 3);  // short: only what is left
    EXPECT_EQ(FileRead(f, buffer, 16), 0);
    EXPECT_EQ(FileSeek(f, -2, FILE_END), 8);
    EXPECT_EQ(FileSeek(f, -5, FILE_BEGIN), -1);  // before the start
    EXPECT_EQ(ErrorCode, 0);
    EXPECT_EQ(LastError, 0);  // reads and seeks store no error themselves
    EXPECT_EQ(FileLength(f), 10);
}

}  // namespace
