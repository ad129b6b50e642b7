// Files of many pages and files with alpha, as the module writes them, held against
// libtiff (tiffinfo lists every page, TIFFReadRGBAImage shows each page's picture, no
// warning or error) and Pillow (the same pages and pixels, alpha as RGBA), also after
// appends that failed or were aborted.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "append/append_support.h"

using namespace appendtest;

namespace {

// ---- libtiff -----------------------------------------------------------------------------

std::string& Complaints() {
    // One string for the whole process: the handler appends to it and a reader clears it before it
    // opens a file, so the text belongs to the last file read.
    static std::string text;
    return text;
}
// Has the signature libtiff requires of a handler. The module name may be null, and vsnprintf cuts
// a message at 511 characters instead of running past the buffer.
void Complain(const char* module, const char* fmt, va_list ap) {
    char line[512];
    std::vsnprintf(line, sizeof line, fmt, ap);
    Complaints() += std::string(module ? module : "") + ": " + line + "\n";
}

// One directory as decoded by libtiff. An empty rgba marks a page that could not be decoded, which
// LibtiffDifference reports as -1.
struct LibtiffPage {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> rgba;  // ABGR words as libtiff packs them, top row first
};

// Every page as libtiff shows it; warnings and errors in Complaints().
std::vector<LibtiffPage> ReadWithLibtiff(const std::string& path) {
    // Cleared before the open, so that messages from an earlier file are not charged to this one.
    // The handlers are global to libtiff and stay installed after the return.
    Complaints().clear();
    TIFFSetWarningHandler(Complain);
    TIFFSetErrorHandler(Complain);
    std::vector<LibtiffPage> pages;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    // A file that does not open gives no pages; the caller notices by the page count and finds the
    // reason in Complaints().
    if (!tif) return pages;
    // TIFFOpen has already loaded the first directory, so the body runs before TIFFReadDirectory
    // moves on. That call returns 0 at the end of the chain and on a broken directory alike; the
    // broken one also leaves a complaint.
    do {
        LibtiffPage p;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height);
        p.rgba.resize(size_t{p.width} * p.height);
        // The last argument 0 lets libtiff go on after a decoding error, and the requested
        // orientation puts image row 0 first, as Picture::Rgb is addressed. The buffer is emptied
        // on failure so that half-filled pixels are not compared.
        if (!TIFFReadRGBAImageOriented(tif, p.width, p.height, p.rgba.data(), ORIENTATION_TOPLEFT, 0)) p.rgba.clear();
        pages.push_back(std::move(p));
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

// Returns -1 when the sizes differ or the page was not decoded, otherwise the largest difference
// of a red, green or blue value; 0 means identical. Alpha is left out.
int LibtiffDifference(const Picture& want, const LibtiffPage& got) {
    if (got.width != uint32_t(want.spec.width) || got.height != uint32_t(want.spec.height) || got.rgba.empty())
        return -1;
    int worst = 0;
    for (int32_t y = 0; y < want.spec.height; ++y)
        for (int32_t x = 0; x < want.spec.width; ++x) {
            uint8_t rgb[3];
            want.Rgb(x, y, rgb);
            const uint32_t v = got.rgba[size_t(y) * got.width + x];
            const int g[3] = {int(TIFFGetR(v)), int(TIFFGetG(v)), int(TIFFGetB(v))};
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(g[c] - rgb[c]));
        }
    return worst;
}

// Standard error is merged into the pipe because the callers look for warnings and failures in the
// same text as the results. The exit status is dropped, and a pipe that cannot be opened gives an
// empty string.
std::string RunCommand(const std::string& command) {
    std::string said;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return said;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) said += line;
    pclose(pipe);
    return said;
}

// Advances by one character after a hit, so overlapping matches count too: "aa" occurs twice in
// "aaa".
size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// ---- Pillow ------------------------------------------------------------------------------

const std::string& PythonWithPil() {
    // The probe starts a process for each candidate, so its answer is kept for the whole run. An
    // empty string means that no candidate could import Pillow, and the callers then skip that
    // part.
    static const std::string python = [] {
        for (const char* candidate : {"python3", "/usr/bin/python3"}) {
            const std::string probe = std::string(candidate) + " -c 'import PIL.Image' >/dev/null 2>&1";
            if (std::system(probe.c_str()) == 0) return std::string(candidate);
        }
        return std::string();
    }();
    return python;
}

// One page as the Python script reports it: the mode string from its output line and four bytes
// per pixel from the dump.
struct PillowPage {
    std::string mode;
    int32_t width = 0, height = 0;
    Bytes rgba;
};

// false with `error` set when Pillow cannot open the file.
bool ReadWithPillow(const std::string& path, std::vector<PillowPage>& pages, std::string& error) {
    const std::string dump = path + ".pil";
    // The script answers in two ways: one output line per page with mode, width and height, and
    // the pixels of all pages one after another in the dump file. Both are read completely before
    // the lines are parsed.
    const std::string said = RunCommand(PythonWithPil() + " '" + PIM_PAGES_PIL_SCRIPT + "' '" + path + "' '" + dump + "'");
    Bytes all;
    // Without a dump `all` stays empty, and the first page that claims pixels then fails as a
    // short dump.
    if (std::FILE* f = std::fopen(dump.c_str(), "rb")) {
        char chunk[65536];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) all.insert(all.end(), chunk, chunk + got);
        std::fclose(f);
        std::remove(dump.c_str());
    }
    size_t at = 0, used = 0;
    while (at < said.size()) {
        const size_t end = said.find('\n', at);
        const std::string line = said.substr(at, end - at);
        // A last line without a newline gives npos: substr then takes the rest, and moving to the
        // end of the text stops the loop.
        at = end == std::string::npos ? said.size() : end + 1;
        PillowPage p;
        char mode[32] = {};
        // The width 31 leaves room for the terminating zero in mode[32]. A line of another form,
        // such as one of a Python traceback, makes the whole output the error text.
        if (std::sscanf(line.c_str(), "%31s %d %d", mode, &p.width, &p.height) != 3) {
            error = said;
            return false;
        }
        p.mode = mode;
        // The cast comes first so that the product is computed in size_t. A page of 29 by 7 pixels
        // takes 812 bytes, and the next page starts at that offset.
        const size_t n = size_t(4) * p.width * p.height;
        if (used + n > all.size()) {
            error = "short dump: " + said;
            return false;
        }
        p.rgba.assign(all.begin() + used, all.begin() + used + n);
        used += n;
        pages.push_back(std::move(p));
    }
    return true;
}

// The counterpart of LibtiffDifference for Pillow's bytes: -1 for another size, otherwise the
// largest colour difference, with the fourth byte of each pixel ignored.
int PillowDifference(const Picture& want, const PillowPage& got) {
    if (got.width != want.spec.width || got.height != want.spec.height) return -1;
    int worst = 0;
    for (int32_t y = 0; y < want.spec.height; ++y)
        for (int32_t x = 0; x < want.spec.width; ++x) {
            uint8_t rgb[3];
            want.Rgb(x, y, rgb);
            const uint8_t* g = got.rgba.data() + 4 * (size_t(y) * got.width + x);
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int{g[c]} - rgb[c]));
        }
    return worst;
}

// ---- Pages ---------------------------------------------------------------------------------

class PagesInterop : public AppendTest {
protected:
    // Every reader sees exactly `pictures`, page for page.
    void ExpectPages(const ScratchFile& f, const std::vector<Picture>& pictures) {
        // libtiff comes first and its complaints are checked at once, while they still belong to
        // this file. The size assertions must precede the loops, which index both vectors by the
        // same i. A failed ASSERT leaves this function only, not the test that called it.
        const std::vector<LibtiffPage> lib = ReadWithLibtiff(f.path());
        EXPECT_EQ(Complaints(), "");
        ASSERT_EQ(lib.size(), pictures.size());
        for (size_t i = 0; i < pictures.size(); ++i)
            EXPECT_TRUE(Shows(pictures[i].spec, LibtiffDifference(pictures[i], lib[i]))) << "libtiff, page " << i;

        const std::string listed = RunCommand("tiffinfo '" + f.path() + "'");
        // tiffinfo prints this heading once for each directory, so counting it gives the length of
        // the chain as a separate program sees it.
        EXPECT_EQ(Occurrences(listed, "TIFF Directory at offset"), pictures.size()) << listed;
        EXPECT_EQ(listed.find("Warning"), std::string::npos) << listed;
        EXPECT_EQ(listed.find("Error"), std::string::npos) << listed;

        EXPECT_EQ(pimGetImgCount(f.hfile()), static_cast<int32_t>(pictures.size()));
        for (size_t i = 0; i < pictures.size(); ++i)
            EXPECT_TRUE(Shows(pictures[i].spec, PictureDifference(pictures[i], ReadPage(f.hfile(), static_cast<int32_t>(i)))))
                << "module, page " << i;

        // Comes after the libtiff, tiffinfo and module checks, so a machine without Pillow still
        // runs those.
        if (PythonWithPil().empty()) return;  // Pillow not installed
        std::vector<PillowPage> pil;
        std::string error;
        ASSERT_TRUE(ReadWithPillow(f.path(), pil, error)) << error;
        ASSERT_EQ(pil.size(), pictures.size());
        for (size_t i = 0; i < pictures.size(); ++i)
            EXPECT_TRUE(Shows(pictures[i].spec, PillowDifference(pictures[i], pil[i]))) << "Pillow, page " << i;
    }
};

// G4, G3, PackBits, grey, palette, RGB and JPEG (grey and colour) pages in one file.
TEST_F(PagesInterop, OneTwoAndTwentyMixedPages) {
    // Each count starts from an empty file, so the very first page, the first link to a second
    // page and a long chain are each checked on their own.
    for (int count : {1, 2, 20}) {
        SCOPED_TRACE(count);
        ScratchFile f;
        std::vector<Picture> pictures;
        for (int i = 0; i < count; ++i) {
            pictures.emplace_back(MixedPage(i), i);
            ASSERT_EQ(Append(f.hfile(), pictures.back()), 1) << i;
        }
        ExpectPages(f, pictures);
    }
}

// A nonzero answer on the first call makes the save stop; the test below expects pimSaveImg to
// return 0 for it.
int32_t PIMAPI AbortAtOnce(int32_t, int32_t, int32_t) { return 1; }

// An aborted page is in no reader's chain; the next append after it is.
TEST_F(PagesInterop, AbortedAppendLeavesTheEarlierPages) {
    ScratchFile f;
    std::vector<Picture> pictures = {Picture(MixedPage(0), 0), Picture(MixedPage(3), 1)};
    for (const Picture& p : pictures) ASSERT_EQ(Append(f.hfile(), p), 1);
    const Picture big({Kind::Rgb, 0, 600, 500}, 4);
    // The header is accepted before the callback is set, so the abort falls in pimSaveImg, when
    // the append is already under way.
    ASSERT_EQ(AppendHeader(f.hfile(), big), 1);
    GlobalStore store(big.dib);
    pimSetWaitingCallback(AbortAtOnce);
    EXPECT_EQ(pimSaveImg(f.hfile(), &store.obj), 0);
    ExpectPages(f, pictures);
    // Only now does the expected list grow: the aborted picture must never appear, and the new
    // page must follow directly after the two earlier ones.
    pictures.emplace_back(MixedPage(2), 7);
    ASSERT_EQ(Append(f.hfile(), pictures.back()), 1);
    ExpectPages(f, pictures);
}

// Every write of an append (an uncompressed page, a JPEG page whose tables and strip go
// through the codec library) cut in turn (the file takes nothing more from that write on,
// as a full disk does): libtiff still reads the two pages that were there.
TEST_F(PagesInterop, CutWritesLeaveTheEarlierPages) {
    ScratchFile seed;
    const std::vector<Picture> pictures = {Picture(MixedPage(0), 0), Picture(MixedPage(1), 1)};
    for (const Picture& p : pictures) ASSERT_EQ(Append(seed.hfile(), p), 1);
    // The two-page file is built once and kept as bytes; each run below starts from a fresh copy,
    // so damage from one cut cannot reach the next.
    const Bytes old = seed.contents();
    for (int kind : {3, 9}) {
        const Picture next(MixedPage(kind), 2);
        Option(next.spec.option);
        bool reachedEnd = false;
        // Cuts write 1, then 2, and so on. If an append makes five writes, runs 1 to 5 are cut and
        // run 6 counts 5 < 6, which ends the loop. The bound of 40 keeps it finite.
        for (int nth = 1; !reachedEnd && nth < 40; ++nth) {
            SCOPED_TRACE(std::string(KindName(next.spec.kind)) + " option " + std::to_string(next.spec.option) +
                         ", write " + std::to_string(nth));
            // The copy is written before the fault is armed, so only the writes of the append can
            // fail.
            ScratchFile f(old);
            PimPosixResetFaults();
            PimPosixFailCall("write", nth);
            const int32_t ok = Append(f.hfile(), next, false);
            // The count is taken before the faults are reset, and the reset comes before
            // ExpectPages, so the readers do not work under the simulated failure.
            reachedEnd = PimPosixCallCount("write") < nth;
            PimPosixResetFaults();
            std::vector<Picture> want = pictures;
            // The result must agree with the file: a reported success means every reader shows the
            // third page, a reported failure means they show just the first two.
            if (ok) want.push_back(next);
            ExpectPages(f, want);
        }
        // Fails if the limit ended the loop first, since later writes would then have gone
        // untested.
        EXPECT_TRUE(reachedEnd);
    }
}

// ---- Alpha ---------------------------------------------------------------------------------

// Alpha 0, 255 and a gradient, from a 32-bit DIB and from a 24-bit DIB and a plane: libtiff
// finds unassociated alpha and the samples R, G, B, 255 - a; Pillow shows RGBA so.
TEST_F(PagesInterop, AlphaAsLibtiffAndPillowSeeIt) {
    const int32_t w = 29, h = 7;
    for (int form = 0; form < 2; ++form) {
        for (int fill : {0, 255, -1}) {
            SCOPED_TRACE(std::to_string(form) + " / " + std::to_string(fill));
            // -1 selects the gradient, which wraps at 256: pixel (28, 6) gives 252 + 186 = 438,
            // stored as 182.
            auto alphaAt = [&](int32_t x, int32_t y) { return uint8_t(fill >= 0 ? fill : (x * 9 + y * 31) % 256); };
            auto sample = [](int32_t x, int32_t y, int c) { return uint8_t(x * 7 + y * 13 + c * 70); };
            // Bottom-up DIBs: slot s holds image row h - 1 - s.
            const int64_t s24 = StrideOf(24, w), s32 = StrideOf(32, w), sA = StrideOf(8, w);
            // All three buffers are filled in both forms. Form 0 hands over only the 32-bit one,
            // form 1 the 24-bit one together with the plane.
            Bytes dib24(size_t(s24 * h), 0), dib32(size_t(s32 * h), 0), plane(size_t(sA * h), 0);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const int32_t slot = h - 1 - y;
                    for (int c = 0; c < 3; ++c) {  // B, G, R
                        dib24[size_t(slot * s24 + 3 * x + c)] = sample(x, y, 2 - c);
                        dib32[size_t(slot * s32 + 4 * x + c)] = sample(x, y, 2 - c);
                    }
                    dib32[size_t(slot * s32 + 4 * x + 3)] = alphaAt(x, y);
                    plane[size_t(slot * sA + x)] = alphaAt(x, y);
                }
            BITMAPINFOHEADER info = {};
            info.biSize = sizeof info;
            info.biWidth = w;
            info.biHeight = h;
            info.biPlanes = 1;
            info.biBitCount = form == 0 ? 32 : 24;
            ScratchFile f;
            ASSERT_EQ(pimSaveHeaderWithAlpha(f.hfile(), &info), 1);
            PointerStore main(form == 0 ? dib32 : dib24), alpha(plane);
            // A null alpha store goes with the 32-bit DIB, whose fourth byte carries the alpha;
            // the 24-bit DIB needs the separate plane.
            ASSERT_EQ(pimSaveImageWithAlpha(f.hfile(), &main.obj, 0, form == 0 ? nullptr : &alpha.obj, 0), 1);

            Complaints().clear();
            TIFFSetWarningHandler(Complain);
            TIFFSetErrorHandler(Complain);
            // The samples are read directly here, since libtiff's RGBA interface multiplies
            // colours by unassociated alpha and would hide the stored values.
            TIFF* tif = TIFFOpen(f.path().c_str(), "r");
            ASSERT_NE(tif, nullptr) << Complaints();
            uint16_t extras = 0, spp = 0;
            uint16_t* kinds = nullptr;
            // `kinds` points into memory owned by the TIFF handle, so it must be read before
            // TIFFClose.
            ASSERT_EQ(TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extras, &kinds), 1);
            ASSERT_EQ(extras, 1);
            EXPECT_EQ(kinds[0], EXTRASAMPLE_UNASSALPHA);
            TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
            EXPECT_EQ(spp, 4);
            Bytes strip(size_t(4) * w * h);
            // Asking for 4 * 29 * 7 = 812 bytes and getting exactly that many also shows that
            // strip 0 holds the whole picture.
            ASSERT_EQ(TIFFReadEncodedStrip(tif, 0, strip.data(), tmsize_t(strip.size())), tmsize_t(strip.size()));
            TIFFClose(tif);
            EXPECT_EQ(Complaints(), "");
            int wrong = 0;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const uint8_t* px = strip.data() + 4 * (size_t(y) * w + x);
                    for (int c = 0; c < 3; ++c) wrong += px[c] != sample(x, y, c);
                    // The file holds the complement of the DIB's alpha: 0 in the DIB is 255 here,
                    // and 255 is 0.
                    wrong += px[3] != 255 - alphaAt(x, y);
                }
            EXPECT_EQ(wrong, 0);

            // Moves on to the next fill instead of leaving the test, so the libtiff checks still
            // run for every combination.
            if (PythonWithPil().empty()) continue;
            std::vector<PillowPage> pil;
            std::string error;
            ASSERT_TRUE(ReadWithPillow(f.path(), pil, error)) << error;
            ASSERT_EQ(pil.size(), 1u);
            EXPECT_EQ(pil[0].mode, "RGBA");
            wrong = 0;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const uint8_t* px = pil[0].rgba.data() + 4 * (size_t(y) * w + x);
                    for (int c = 0; c < 3; ++c) wrong += px[c] != sample(x, y, c);
                    wrong += px[3] != 255 - alphaAt(x, y);
                }
            EXPECT_EQ(wrong, 0);
        }
    }
}

}  // namespace
