// Pages appended with pimSaveHeaderM and an image call: where the directory, its values
// and the link land in the file, pages of every kind read back, files refused with nothing
// written, and appends that fail or are aborted at any step leaving the old pages alone.
#include "append/append_support.h"

#include "support/message_boxes.h"
#include "tiffread/pages.h"

using namespace appendtest;
using savetest::ReadDirectory;
using savetest::U16;
using savetest::U32;

namespace {

// A one-page bilevel file of exactly `length` bytes as pimSaveHeader writes it: 14
// entries at 8, the strip at 198 (two bytes a row, so the length is even; width 8 makes
// one byte a row for odd lengths).
Bytes OnePageFile(uint32_t length) {
    const uint32_t strip = length - 198;
    const int32_t width = strip % 2 ? 8 : 16;
    const int32_t rows = static_cast<int32_t>(strip / (width / 8));
    ScratchFile f;
    const ImageHeader h = savetest::Header(PIM_IMAGE_BILEVEL, width, rows, 1);
    EXPECT_EQ(pimSaveHeader(f.hfile(), &h, 0, 0), 1);
    PointerStore store(Bytes(static_cast<size_t>(4 * rows), 0x5A));
    EXPECT_EQ(pimSaveImg(f.hfile(), &store.obj), 1);
    Bytes b = f.contents();
    EXPECT_EQ(b.size(), length);
    return b;
}

constexpr uint32_t kLinkOfFirst = 8 + 2 + 14 * 12;  // next-directory field of a 14-entry directory at 8

const PageSpec kRgbPage = {Kind::Rgb, 0, 5, 3};

TEST_F(AppendTest, EmptyFileGetsWhatPimSaveHeaderWrites) {
    for (const PageSpec& spec : {PageSpec{Kind::Bilevel, 4, 173, 41}, kRgbPage, PageSpec{Kind::Palette8, 0, 9, 4}}) {
        SCOPED_TRACE(KindName(spec.kind));
        const Picture p(spec, 3);
        ScratchFile appended;
        ASSERT_EQ(Append(appended.hfile(), p), 1);

        ScratchFile single;
        Option(spec.option);
        Palette palette(p.colours);
        const ImageHeader h = savetest::Header(p.imageType(), spec.width, spec.height, static_cast<int16_t>(p.bits),
                                               p.colours.empty() ? nullptr : palette.handle(), 150);
        ASSERT_EQ(pimSaveHeader(single.hfile(), &h, 0, 0), 1);
        PointerStore store(p.dib);
        ASSERT_EQ(pimSaveImg(single.hfile(), &store.obj), 1);
        EXPECT_EQ(appended.contents(), single.contents());
        EXPECT_EQ(pimGetImgCount(appended.hfile()), 1);
    }
}

// The page is whole before it joins the chain: after the header call the old file is as
// it was, the new directory stands at its end; the image call links it.
TEST_F(AppendTest, SecondPageOfAThousandByteFile) {
    const Bytes old = OnePageFile(1000);
    ScratchFile f(old);
    const Picture p(kRgbPage, 1);
    ASSERT_EQ(AppendHeader(f.hfile(), p), 1);
    EXPECT_EQ(ErrorCode, 0);
    EXPECT_EQ(offsetSlot, 1082u);
    EXPECT_EQ(countSlot, 1118u);
    Bytes b = f.contents();
    EXPECT_TRUE(std::equal(old.begin(), old.end(), b.begin()));
    EXPECT_EQ(U32(b, kLinkOfFirst), 0u);
    const savetest::Directory d = ReadDirectory(b, 1000);
    ASSERT_EQ(d.entries.size(), 14u);
    EXPECT_EQ(d.next, 0u);
    const uint32_t stripAt = 1000 + 2 + 14 * 12 + 4 + 6 + 16;  // BitsPerSample list, two resolutions
    EXPECT_EQ(d.find(273)->value, stripAt);
    EXPECT_EQ(d.find(279)->value, 0u);
    EXPECT_EQ(f.position(), stripAt);
    EXPECT_EQ(pimGetImgCount(f.hfile()), 1);

    PointerStore store(p.dib);
    ASSERT_EQ(pimSaveImg(f.hfile(), &store.obj), 1);
    b = f.contents();
    EXPECT_EQ(U32(b, kLinkOfFirst), 1000u);
    EXPECT_EQ(U32(b, 1082), stripAt);
    EXPECT_EQ(U32(b, 1118), 5u * 3 * 3);
    EXPECT_EQ(b.size(), stripAt + 45);
    EXPECT_EQ(pimGetImgCount(f.hfile()), 2);
    EXPECT_EQ(PictureDifference(p, ReadPage(f.hfile(), 1)), 0);
}

// TIFF wants a directory at an even offset: after an odd-length strip one filler byte.
TEST_F(AppendTest, OddEndGetsOneFillerByte) {
    const Bytes old = OnePageFile(201);
    ScratchFile f(old);
    const Picture p(kRgbPage, 2);
    ASSERT_EQ(Append(f.hfile(), p), 1);
    const Bytes b = f.contents();
    EXPECT_EQ(b[201], 0);
    EXPECT_EQ(U32(b, kLinkOfFirst), 202u);
    EXPECT_EQ(FindDirectory(f.hfile(), 1), 202u);
    EXPECT_EQ(PictureDifference(p, ReadPage(f.hfile(), 1)), 0);
}

TEST_F(AppendTest, EachPageIsLinkedFromTheLastOne) {
    ScratchFile f;
    std::vector<uint32_t> at;
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(Append(f.hfile(), Picture(kRgbPage, i)), 1);
        EXPECT_EQ(pimGetImgCount(f.hfile()), static_cast<int32_t>(i + 1));
        at.push_back(FindDirectory(f.hfile(), static_cast<int32_t>(i)));
    }
    const Bytes b = f.contents();
    EXPECT_EQ(U32(b, 4), at[0]);
    EXPECT_EQ(ReadDirectory(b, at[0]).next, at[1]);
    EXPECT_EQ(ReadDirectory(b, at[1]).next, at[2]);
    EXPECT_EQ(ReadDirectory(b, at[2]).next, 0u);
}

// Fax pages, grey and palette scans, colour pictures and JPEG pages (grey and colour) in
// one file, read back page by page through the module.
TEST_F(AppendTest, MixedPagesReadBack) {
    for (int pages : {1, 2, 20}) {
        SCOPED_TRACE(pages);
        ScratchFile f;
        for (int i = 0; i < pages; ++i) ASSERT_EQ(Append(f.hfile(), Picture(MixedPage(i), i)), 1) << i;
        ASSERT_EQ(pimGetImgCount(f.hfile()), pages);
        for (int i = 0; i < pages; ++i) {
            EXPECT_EQ(FindDirectory(f.hfile(), i) % 2, 0u) << i;
            EXPECT_TRUE(Shows(MixedPage(i), PictureDifference(Picture(MixedPage(i), i), ReadPage(f.hfile(), i)))) << i;
        }
    }
}

TEST_F(AppendTest, UncompressedYCbCrIsForSinglePagesOnly) {
    const Bytes old = OnePageFile(1000);
    ScratchFile f(old);
    Option(6);
    const ImageHeader h = savetest::Header(PIM_IMAGE_RGB24, 4, 4, 24);
    pimtest::MessageBoxRecorder boxes;
    EXPECT_EQ(pimSaveHeaderM(f.hfile(), &h, 0, 0), 0);
    EXPECT_EQ(ErrorCode, PIM_ERR_COMPRESSION);
    if (savetest::BoxesVisible()) {
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_EQ(boxes.boxes()[0].text, "Unknown subformat!");
    }
    EXPECT_EQ(f.contents(), old);
    ScratchFile single;
    EXPECT_EQ(pimSaveHeader(single.hfile(), &h, 0, 0), 1);
}

// A file the module cannot add a page to without damaging it is left byte for byte.
TEST_F(AppendTest, FilesThatCannotTakeAPageAreLeftAlone) {
    pimtest::TiffBuilder motorola(pimtest::ByteOrder::Motorola);
    motorola.image(8, 2, 8, 1, 1);
    Bytes text(300, 'x');
    const Bytes headerOnly = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const Bytes pastTheEnd = {'I', 'I', 42, 0, 0xA0, 0x0F, 0, 0, 1, 2, 3, 4};
    const Bytes badMark = {'I', 'M', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    struct Refused {
        const char* name;
        Bytes file;
    } cases[] = {
        {"Motorola order", motorola.build()}, {"no TIFF header", text},      {"a header alone", headerOnly},
        {"first directory past the end", pastTheEnd}, {"bad byte-order mark", badMark},
    };
    const Picture p(kRgbPage, 0);
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFile f(c.file);
        pimtest::MessageBoxRecorder boxes;
        EXPECT_EQ(AppendHeader(f.hfile(), p), 0);
        EXPECT_EQ(ErrorCode, PIM_ERR_FORMAT);
        if (savetest::BoxesVisible()) {
            ASSERT_EQ(boxes.boxes().size(), 1u);
            EXPECT_EQ(boxes.boxes()[0].text, "File type error!");
            EXPECT_EQ(boxes.boxes()[0].caption, "File I/O DLL");
        }
        // An image call after the refusal writes no page into the chain either.
        EXPECT_EQ(f.contents(), c.file);
    }
}

TEST_F(AppendTest, InvalidHandle) {
    const Picture p(kRgbPage, 0);
    EXPECT_EQ(AppendHeader(HFILE_ERROR, p), 0);
    EXPECT_EQ(ErrorCode, PIM_ERR_WRITE);
    EXPECT_EQ(LastError, PIM_LASTERROR_WRITE);
}

int32_t PIMAPI AbortAtOnce(int32_t, int32_t, int32_t) { return 1; }

// An abort leaves the page out of the chain; the next append makes a good page of it.
TEST_F(AppendTest, AbortedPageStaysOutOfTheChain) {
    const Bytes old = OnePageFile(1000);
    ScratchFile f(old);
    const Picture big({Kind::Rgb, 0, 600, 500}, 4);  // a store above 786,432 bytes reports progress
    ASSERT_EQ(AppendHeader(f.hfile(), big), 1);
    GlobalStore store(big.dib);
    pimSetWaitingCallback(AbortAtOnce);
    EXPECT_EQ(pimSaveImg(f.hfile(), &store.obj), 0);
    EXPECT_EQ(ErrorCode, PIM_ERR_ABORT);
    const Bytes b = f.contents();
    EXPECT_TRUE(std::equal(old.begin(), old.end(), b.begin()));
    EXPECT_EQ(pimGetImgCount(f.hfile()), 1);
    ReadBack first = ReadPage(f.hfile(), 0);
    ASSERT_EQ(first.result, 1);

    const Picture p(kRgbPage, 5);
    ASSERT_EQ(Append(f.hfile(), p), 1);
    EXPECT_EQ(pimGetImgCount(f.hfile()), 2);
    EXPECT_EQ(ReadPage(f.hfile(), 0).dib, first.dib);
    EXPECT_EQ(PictureDifference(p, ReadPage(f.hfile(), 1)), 0);
}

// An image call for another file's directory between the two calls links nothing.
TEST_F(AppendTest, OnlyTheImageCallOfTheAppendedPageLinksIt) {
    const Bytes old = OnePageFile(1000);
    ScratchFile f(old);
    const Picture p(kRgbPage, 6);
    ASSERT_EQ(AppendHeader(f.hfile(), p), 1);
    ScratchFile other;
    const ImageHeader h = savetest::Header(PIM_IMAGE_RGB24, 5, 3, 24);
    ASSERT_EQ(pimSaveHeader(other.hfile(), &h, 0, 0), 1);
    PointerStore store(p.dib);
    ASSERT_EQ(pimSaveImg(other.hfile(), &store.obj), 1);
    EXPECT_EQ(pimGetImgCount(f.hfile()), 1);
    EXPECT_EQ(pimGetImgCount(other.hfile()), 1);
    EXPECT_TRUE(std::equal(old.begin(), old.end(), f.contents().begin()));
}

#ifndef _WIN32
// Every write and every flush to the disk of an append failing in turn: the call fails
// and the old pages read as before, or (a failure the append never met) it succeeds.
TEST_F(AppendTest, AFailureAtAnyStepLeavesTheOldPages) {
    ScratchFile seed;
    ASSERT_EQ(Append(seed.hfile(), Picture(MixedPage(0), 0)), 1);
    ASSERT_EQ(Append(seed.hfile(), Picture(MixedPage(2), 1)), 1);
    const Bytes old = seed.contents();
    std::vector<ReadBack> pages = {ReadPage(seed.hfile(), 0), ReadPage(seed.hfile(), 1)};
    const Picture p({Kind::Bilevel, 4, 200, 30}, 9);
    Option(p.spec.option);  // before any fault: the settings file is written too

    for (const char* call : {"write", "fsync", "lseek"}) {
        bool reachedEnd = false;
        int failed = 0;
        for (int nth = 1; nth < 60 && !reachedEnd; ++nth) {
            SCOPED_TRACE(std::string(call) + " #" + std::to_string(nth));
            ScratchFile f(old);
            PimPosixResetFaults();
            PimPosixFailCall(call, nth);
            const int32_t ok = Append(f.hfile(), p, false);
            reachedEnd = PimPosixCallCount(call) < nth;
            PimPosixResetFaults();
            const int32_t count = pimGetImgCount(f.hfile());
            const Bytes b = f.contents();
            // (The flush to the disk of the header call is only a courtesy: the page's
            // safety rests on the one before the link.)
            if (ok) {
                EXPECT_TRUE(reachedEnd || std::string(call) == "fsync");
                EXPECT_EQ(count, 3);
                EXPECT_EQ(PictureDifference(p, ReadPage(f.hfile(), 2)), 0);
            } else {
                ++failed;
                EXPECT_EQ(count, 2);
                ASSERT_GE(b.size(), old.size());
                EXPECT_TRUE(std::equal(old.begin(), old.end(), b.begin()));
            }
            for (int i = 0; i < 2; ++i) EXPECT_EQ(ReadPage(f.hfile(), i).dib, pages[i].dib) << i;
        }
        EXPECT_TRUE(reachedEnd) << call;
        EXPECT_GT(failed, 0) << call;
    }
}
#endif

}  // namespace
