// Every exported operation with a failure at each of its system calls: reads of every
// form into every kind of store, header, line and alpha reads, saves of every form,
// option and store kind, alpha saves and the streaming calls. See fault_walk.h.
#include "tests/faults/fault_walk.h"

#include <tiffio.h>
#include <unistd.h>

#include "tests/savehdr/savehdr_support.h"
#include "tests/writedriver/write_fixture.h"

using namespace faults;
using pimtest::ScratchFile;
using readtest::HostStore;
using readtest::Where;
using writetest::SourceStore;

namespace {

// The kinds of memory or file in which a test hands over or receives pixels. The read, save and
// alpha tests walk this whole list, so an entry added here multiplies their runs.
constexpr Where kStores[] = {Where::Global, Where::Pointer, Where::Mapping, Where::File, Where::FileKind};

// One test picture: the compression option it is saved with and its pixel layout. Tests refer to
// some pictures by their index in the tables below, so the order of those tables matters.
struct Image {
    const char* name;
    int option;
    int16_t imageType, bitCount;
    int32_t width, height;
};

// Bytes per row, rounded up to a multiple of four. 37 pixels of 1 bit give (37 + 31) / 32 * 4 = 8,
// and 7 pixels of 24 bits give (168 + 31) / 32 * 4 = 24. The product is taken in 64 bits so that
// it cannot overflow.
int64_t Stride(int bits, int32_t width) { return (int64_t(bits) * width + 31) / 32 * 4; }

// Pixels that depend only on the picture's size and the seed, so every run of a walk starts from
// the same input. Only bitCount, width and height of the image are used, and the padding at each
// row's end is filled too.
Bytes Pixels(const Image& im, uint32_t seed) {
    Bytes dib(size_t(Stride(im.bitCount, im.width) * im.height));
    // Bytes come in groups of three with the same base value, and every fifth byte is raised by
    // 0xF0. With seed 3, byte 0 is (0 + 21 + 240) & 0xFF = 5, byte 1 is 21 and byte 3 is 29 + 21 =
    // 50.
    for (size_t i = 0; i < dib.size(); ++i) dib[i] = uint8_t(((i / 3) * 29 + seed * 7 + (i % 5 == 0 ? 0xF0 : 0)) & 0xFF);
    return dib;
}

// A table of 2^bits distinct entries. Callers pass 1 for 24-bit pictures, which have no palette,
// because 24 here would build more than 16 million entries.
std::vector<PALETTEENTRY> Colours(int bits) {
    std::vector<PALETTEENTRY> c(size_t(1) << bits);
    for (size_t i = 0; i < c.size(); ++i) c[i] = {BYTE(i * 5), BYTE(255 - i), BYTE(i * 3), 0};
    // Two levels get plain black and white instead of the computed colours.
    if (bits == 1) c = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    return c;
}

// Gives each test its own settings file, freshly reset module state and no pending faults, and
// holds the helpers that write the input files.
class Faults : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(LoadCodecLibraries(), 1);
        settings_ = pimtest::TempPath(".ini");
        pimSetZozedoIniPath(settings_.c_str());
        ResetModule();
        PimPosixResetFaults();
    }
    void TearDown() override {
        // Faults are reset before the settings file is deleted, so one still armed by a test that
        // stopped early does not reach the delete.
        PimPosixResetFaults();
        DeleteFileA(settings_.c_str());
    }
    // Sets the option in both places, the settings file and the module's variable, so that the two
    // agree whichever one a save takes it from.
    void Option(int option) {
        WritePrivateProfileStringA("TIFF", "CompressType", std::to_string(option).c_str(), settings_.c_str());
        CompressOption = option;
    }

    // A file the module wrote for `im` (its pages before it, when `onto` holds some).
    Bytes Saved(const Image& im, uint32_t seed, const Bytes& onto = {}) {
        // The option stays set after the call, in the file and in the variable. SaveCase and the
        // append test therefore write their own option each time they build a run.
        Option(im.option);
        savetest::Palette palette(Colours(im.bitCount == 24 ? 1 : im.bitCount));
        ImageHeader h = savetest::Header(im.imageType, im.width, im.height, im.bitCount,
                                         im.bitCount <= 8 ? palette.handle() : nullptr);
        ScratchFile file(onto);
        // With nothing in `onto` the page starts a new file through pimSaveHeader; otherwise
        // pimSaveHeaderM adds it to the pages already there.
        const bool ok = (onto.empty() ? pimSaveHeader(file.hfile(), &h, 0, 0) : pimSaveHeaderM(file.hfile(), &h, 0, 0)) == 1;
        SourceStore store(Where::Global, Pixels(im, seed));
        // The image call runs only if the header call succeeded. EXPECT is used because ASSERT
        // cannot appear in a function that returns a value; the contents are returned even after a
        // failure.
        EXPECT_TRUE(ok && pimSaveDIBImg(file.hfile(), store.obj(), 0) == 1) << im.name;
        return file.contents();
    }

    std::string settings_;
};

const Image kGrey = {"grey", 0, PIM_IMAGE_GREY8, 8, 21, 6};
// Other tests use entries 0, 1, 3 and 5 by index: the plain grey page, PackBits, G4 and the 4-bit
// palette. New entries belong at the end.
const Image kReadable[] = {
    kGrey,
    {"bilevel PackBits", 1, PIM_IMAGE_BILEVEL, 1, 37, 5},
    {"bilevel G3", 3, PIM_IMAGE_BILEVEL, 1, 64, 6},
    {"bilevel G4", 4, PIM_IMAGE_BILEVEL, 1, 64, 6},
    {"grey JPEG", 5, PIM_IMAGE_GREY8, 8, 16, 9},
    {"palette 4", 0, PIM_IMAGE_PALETTE4, 4, 9, 3},
    {"RGB", 0, PIM_IMAGE_RGB24, 24, 7, 4},
};

// ---- Reading -------------------------------------------------------------------------------

enum class ReadForm { Img, Dib, Ext };

// Each call of the fixture builds a new file and a new store, so no run sees what an earlier,
// failed run left behind. The operation holds both through shared pointers, which keep them alive
// as long as it exists.
Fixture ReadCase(const Bytes& tiff, ReadForm form, Where where) {
    return [tiff, form, where]() -> Operation {
        // The Ext form reads a TIFF that lies inside a larger file: here it starts at byte 100,
        // after filler bytes of 0x77. The other forms read it from byte 0.
        const uint32_t base = form == ReadForm::Ext ? 100 : 0;
        Bytes content(base, 0x77);
        content.insert(content.end(), tiff.begin(), tiff.end());
        auto file = std::make_shared<ScratchFile>(content);
        // The store's size comes from the clean header, so that every run gets the same one.
        ImageHeader h{};
        FileSeek(file->hfile(), base, 0);
        pimReadHeaderExt(file->hfile(), &h, 0, base);
        // The measuring read moved the file position. It is put back to the start so that the
        // operation begins from a known place.
        FileSeek(file->hfile(), 0, 0);
        // The Img form writes from the start of the store. The other two leave the first 40 bytes
        // free, so the store is made 40 bytes larger.
        const int32_t offset = form == ReadForm::Img ? 0 : 40;
        const size_t bytes = size_t(offset) + size_t(h.rowBytes) * size_t(h.height);
        auto store = std::make_shared<HostStore>(where, bytes);
        // `size` is the length of the TIFF alone, without the 100 bytes in front of it.
        return [file, store, form, base, offset, bytes, size = uint32_t(tiff.size())]() {
            ImageHeader hh{};
            int32_t r = form == ReadForm::Ext ? pimReadHeaderExt(file->hfile(), &hh, 0, base)
                                              : pimReadHeader(file->hfile(), &hh, 0);
            if (r) {
                r = form == ReadForm::Img   ? pimReadImg(file->hfile(), store->obj())
                    : form == ReadForm::Dib ? pimReadDIBImg(file->hfile(), store->obj(), offset)
                                            : pimReadDIBImgExt(file->hfile(), store->obj(), offset, base, size);
            }
            // Faults end here, so that reading the store back for the comparison cannot fail in
            // its turn.
            Disarm(r);
            Outcome o = Finish(r, store->contents());
            // A run counts as having written outside its store if the guard bytes changed or the
            // store no longer has the size it was made with.
            o.outside = !store->guardIntact() || o.seen.size() != bytes;
            return o;
        };
    };
}

TEST_F(Faults, EveryReadFormIntoEveryStore) {
    long runs = 0;
    // This has to be a reference: the filter below compares its address with that of kReadable[0],
    // which a copy would never match. Three forms for the grey page and one for each of the six
    // others, into five stores, make 45 walks.
    for (const Image& im : kReadable) {
        const Bytes tiff = Saved(im, 3);
        for (ReadForm form : {ReadForm::Img, ReadForm::Dib, ReadForm::Ext}) {
            // Every form for the plain file; the Dib form for the codings.
            if (form != ReadForm::Dib && &im != &kReadable[0]) continue;
            for (Where where : kStores) {
                const std::string what = std::string(im.name) + ", form " + std::to_string(int(form)) + ", " +
                                         readtest::WhereName(where);
                runs += WalkFaults(what, ReadCase(tiff, form, where)).runs;
                // One broken case stops the test, since the walks that follow would probably
                // repeat the same message many times.
                if (HasFailure()) return;
            }
        }
    }
    RecordProperty("runs", std::to_string(runs));
}

TEST_F(Faults, HeaderCalls) {
    // The inner call writes the grey page and the outer one appends the palette page, so page 0 is
    // grey and page 1 has 16 colours.
    const Bytes two = Saved(kReadable[5], 9, Saved(kGrey, 1));
    // Wraps a call on a file handle into a fixture that gives every run its own copy of the
    // two-page file.
    auto onFile = [two](std::function<Outcome(HFILE)> call) -> Fixture {
        return [two, call]() -> Operation {
            auto file = std::make_shared<ScratchFile>(two);
            return [file, call]() { return call(file->hfile()); };
        };
    };
    // Turns a header into bytes that can be compared between runs. The palette is a handle whose
    // value may differ from run to run, so the copy stops before that field and the colours behind
    // the handle are added instead.
    auto headerSeen = [](const ImageHeader& h) {
        Bytes b(reinterpret_cast<const uint8_t*>(&h), reinterpret_cast<const uint8_t*>(&h) + offsetof(ImageHeader, palette));
        if (h.palette) {
            PALETTEENTRY e[16] = {};
            const UINT n = GetPaletteEntries(h.palette, 0, 16, e);
            b.insert(b.end(), reinterpret_cast<uint8_t*>(e), reinterpret_cast<uint8_t*>(e + n));
            // The palette belongs to the caller and is freed here; otherwise every run of the walk
            // would leave one behind.
            DeleteObject(h.palette);
        }
        return b;
    };
    WalkFaults("pimReadHeader", onFile([&](HFILE f) {
        ImageHeader h{};
        // Disarm comes before headerSeen, so that fetching the colours is not itself part of the
        // walk.
        const int32_t r = Disarm(pimReadHeader(f, &h, 1));
        return Finish(r, headerSeen(h));
    }));
    WalkFaults("pimReadHeaderM page 1", onFile([&](HFILE f) {
        ImageHeader h{};
        const int32_t r = Disarm(pimReadHeaderM(f, &h, 1, 1));
        return Finish(r, headerSeen(h));
    }));
    WalkFaults("pimReadPalette", onFile([](HFILE f) {
        // pimReadPalette gets only the file, so what it finds may depend on the state left by the
        // header call before it. The reset stops an earlier run from supplying that state.
        ResetModule();
        ImageHeader h{};
        pimReadHeaderM(f, &h, 0, 1);
        const LONG_PTR p = pimReadPalette(f);
        Disarm(0);
        Bytes seen;
        if (p) {
            PALETTEENTRY e[16] = {};
            const UINT n = GetPaletteEntries(reinterpret_cast<HPALETTE>(p), 0, 16, e);
            seen.assign(reinterpret_cast<uint8_t*>(e), reinterpret_cast<uint8_t*>(e + n));
            DeleteObject(reinterpret_cast<HPALETTE>(p));
        }
        // The handle is reduced to 1 or 0, because its value is not the same in every run; the
        // colours are compared through `seen`.
        return Finish(p ? 1 : 0, seen);
    }));
    // The result here is a page count, so success means exactly 2 rather than 1. The extra check
    // covers the failing runs too, which may report fewer pages but not more.
    WalkFaults("pimGetImgCount", onFile([](HFILE f) { return Finish(Disarm(pimGetImgCount(f))); }),
               [](int32_t r) { return r == 2; },
               [](const Outcome& o, long n, bool) {
                   EXPECT_LE(o.result, 2) << "call " << n << ": more pages than the file holds";
               });
}

TEST_F(Faults, IsCorrectHeaderByName) {
    const Bytes tiff = Saved(kGrey, 2);
    // The call opens the file by its path, so this object has to outlive the whole walk. One file
    // serves every run.
    ScratchFile file(tiff);
    const std::string path = file.path();
    WalkFaults("pimIsCorrectHeader", [path]() -> Operation { return [path]() { return Finish(Disarm(pimIsCorrectHeader(path.c_str()))); }; });
}

TEST_F(Faults, LinesAndAlpha) {
    const Bytes grey = Saved(kGrey, 4);
    WalkFaults("lines", [grey]() -> Operation {
        auto file = std::make_shared<ScratchFile>(grey);
        return [file]() {
            ImageHeader h{};
            int32_t r = pimReadHeader(file->hfile(), &h, 0);
            Bytes lines;
            // Two lines are skipped and three are read, so the rows returned are 2, 3 and 4 of the
            // page's six.
            if (r) r = pimSkipDIBImgLine(file->hfile(), 2);
            for (int i = 0; r && i < 3; ++i) {
                // The line is filled with 0xEE first, so bytes the call leaves unwritten have a
                // fixed value in the comparison. A line whose read failed is still added before
                // the loop ends.
                Bytes line(size_t(h.rowBytes), 0xEE);
                r = pimReadCurDIBImgLine(file->hfile(), line.data());
                lines.insert(lines.end(), line.begin(), line.end());
            }
            return Finish(Disarm(r), lines);
        };
    });

    // An RGBA page, written by the alpha save.
    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = 5;
    info.biHeight = 3;
    info.biPlanes = 1;
    info.biBitCount = 32;
    Bytes rgba;
    {
        ScratchFile out;
        ASSERT_EQ(pimSaveHeaderWithAlpha(out.hfile(), &info), 1);
        // Only the 32 bits, the width and the height matter to Pixels: rows of 20 bytes, 60 bytes
        // in all. The image type in this entry is not used.
        SourceStore store(Where::Global, Pixels({"rgba", 0, PIM_IMAGE_RGB24, 32, 5, 3}, 5));
        ASSERT_EQ(pimSaveImageWithAlpha(out.hfile(), store.obj(), 0, nullptr, 0), 1);
        // The bytes are copied out while the scratch file still exists; each run below makes its
        // own file from them.
        rgba = out.contents();
    }
    for (Where where : kStores) {
        WalkFaults(std::string("pimReadImageWithAlpha, ") + readtest::WhereName(where), [rgba, where]() -> Operation {
            auto file = std::make_shared<ScratchFile>(rgba);
            // Five pixels of 24 bits take (120 + 31) / 32 * 4 = 16 bytes a row, and the 8-bit
            // alpha below takes (40 + 31) / 32 * 4 = 8, each for 3 rows.
            auto colour = std::make_shared<HostStore>(where, 16 * 3);
            auto alpha = std::make_shared<HostStore>(Where::Pointer, 8 * 3);
            return [file, colour, alpha]() {
                ImageHeader h{};
                int32_t r = pimReadHeader(file->hfile(), &h, 0) ? 1 : 0;
                if (r) r = pimReadImageWithAlpha(file->hfile(), colour->obj(), 0, alpha->obj(), 0);
                Disarm(r);
                Bytes seen = colour->contents();
                const Bytes a = alpha->contents();
                seen.insert(seen.end(), a.begin(), a.end());
                Outcome o = Finish(r, seen);
                // Both stores are checked, so a write past the end of either one is noticed even
                // if the call reported failure.
                o.outside = !colour->guardIntact() || !alpha->guardIntact() || seen.size() != 16 * 3 + 8 * 3;
                return o;
            };
        });
    }
    WalkFaults("pimReadAlpha", [rgba]() -> Operation {
        auto file = std::make_shared<ScratchFile>(rgba);
        auto alpha = std::make_shared<HostStore>(Where::Global, 8 * 3);
        return [file, alpha]() {
            ImageHeader h{};
            int32_t r = pimReadHeader(file->hfile(), &h, 0) ? 1 : 0;
            if (r) r = pimReadAlpha(file->hfile(), alpha->obj(), 0);
            return Finish(Disarm(r), alpha->contents());
        };
    });
}

// ---- Writing -------------------------------------------------------------------------------

enum class SaveForm { Img, Dib, Ext };

const Image kWritable[] = {
    kGrey,
    {"bilevel none", 0, PIM_IMAGE_BILEVEL, 1, 37, 5},
    {"bilevel PackBits", 1, PIM_IMAGE_BILEVEL, 1, 37, 5},
    {"grey LZW", 2, PIM_IMAGE_GREY8, 8, 21, 6},
    {"bilevel G3", 3, PIM_IMAGE_BILEVEL, 1, 64, 6},
    {"bilevel G4", 4, PIM_IMAGE_BILEVEL, 1, 64, 6},
    {"grey JPEG", 5, PIM_IMAGE_GREY8, 8, 16, 9},
    {"RGB JPEG", 5, PIM_IMAGE_RGB24, 24, 17, 9},
    {"RGB YCbCr", 6, PIM_IMAGE_RGB24, 24, 7, 4},
    {"palette 8", 0, PIM_IMAGE_PALETTE8, 8, 9, 3},
};

// Builds one save with its source, output file and option. Everything up to the returned lambda is
// preparation; only what the lambda does belongs to the operation.
Fixture SaveCase(const Image& im, SaveForm form, Where where, const std::string& settings) {
    return [im, form, where, settings]() -> Operation {
        // Written each time a run is built, because the run with default settings made before each
        // walk leaves option 0 in the same file.
        WritePrivateProfileStringA("TIFF", "CompressType", std::to_string(im.option).c_str(), settings.c_str());
        auto palette = std::make_shared<savetest::Palette>(Colours(im.bitCount == 24 ? 1 : im.bitCount));
        const int32_t offset = form == SaveForm::Img ? 0 : 40;
        Bytes dib(size_t(offset), 0x28);
        const Bytes px = Pixels(im, 11);
        dib.insert(dib.end(), px.begin(), px.end());
        auto store = std::make_shared<SourceStore>(where, dib);
        auto out = std::make_shared<ScratchFile>();
        auto header = std::make_shared<ScratchFile>();  // the Ext form: the host's own file
        const uint32_t extBase = 64;
        if (form == SaveForm::Ext) {
            // The header call lays the TIFF out from 0; the host puts it at its base, as a
            // container would, and only the image call is walked.
            ImageHeader h = savetest::Header(im.imageType, im.width, im.height, im.bitCount,
                                             im.bitCount <= 8 ? palette->handle() : nullptr);
            pimSaveHeader(header->hfile(), &h, 0, 0);
            // The output file gets 64 filler bytes and then the TIFF that the header call wrote,
            // so the directory starts at extBase as the image call is told.
            Bytes all(extBase, 0x55);
            const Bytes tiff = header->contents();
            all.insert(all.end(), tiff.begin(), tiff.end());
            DWORD done = 0;
            WriteFile(out->handle(), all.data(), DWORD(all.size()), &done, nullptr);
        }
        // The header call leaves the page's description and the two slots in module variables,
        // which the image call needs. They are kept here and put back at the start of the
        // operation, as other calls may have changed them in between.
        const ImageDescriptor saved = Descriptor;
        const uint32_t slots[2] = {offsetSlot, countSlot};
        return [=]() {
            if (form == SaveForm::Ext) {
                Descriptor = saved;
                offsetSlot = slots[0], countSlot = slots[1];
            }
            ImageHeader h = savetest::Header(im.imageType, im.width, im.height, im.bitCount,
                                             im.bitCount <= 8 ? palette->handle() : nullptr);
            const uint32_t base = form == SaveForm::Ext ? extBase : 0;
            // For the Ext form the header was written during preparation, so the operation goes
            // straight to the image call.
            int32_t r = form == SaveForm::Ext ? 1 : pimSaveHeader(out->hfile(), &h, 0, 0);
            if (r) {
                r = form == SaveForm::Img   ? pimSaveImg(out->hfile(), store->obj())
                    : form == SaveForm::Dib ? pimSaveDIBImg(out->hfile(), store->obj(), offset)
                                            : pimSaveDIBImgExt(out->hfile(), store->obj(), offset, base, 0);
            }
            Disarm(r);
            Outcome o = Finish(r, out->contents());
            // A save may only read its source, so any change to the store counts as a write
            // outside the output.
            o.outside = !store->unchanged();
            return o;
        };
    };
}

TEST_F(Faults, EverySaveFormOptionAndStore) {
    for (const Image& im : kWritable) {
        for (SaveForm form : {SaveForm::Img, SaveForm::Dib, SaveForm::Ext}) {
            // Five walks for the Dib form and one for each of the other two make 7 per picture, 70
            // for the ten pictures.
            for (Where where : kStores) {
                // Every store for the Dib form; the other forms from global memory.
                if (form != SaveForm::Dib && where != Where::Global) continue;
                const std::string what = std::string(im.name) + ", form " + std::to_string(int(form)) + ", " +
                                         readtest::WhereName(where);
                // What the save writes with the settings file's defaults (option 0).
                Image plain = im;
                plain.option = 0;
                // The first pair of brackets builds the run and the second performs it, without
                // faults. The result goes to the walk as a further accepted output, for runs in
                // which the settings file could not be read and the save still succeeded.
                const Bytes defaults = SaveCase(plain, form, where, settings_)()().seen;
                WalkFaults(what, SaveCase(im, form, where, settings_), [](int32_t r) { return r == 1; }, nullptr,
                           {defaults});
                if (HasFailure()) return;
            }
        }
    }
}

TEST_F(Faults, AlphaSaves) {
    for (int bits : {32, 24}) {
        for (Where where : kStores) {
            WalkFaults("alpha save " + std::to_string(bits) + ", " + readtest::WhereName(where), [bits, where]() -> Operation {
                BITMAPINFOHEADER info{};
                info.biSize = sizeof info;
                info.biWidth = 6;
                info.biHeight = 4;
                info.biPlanes = 1;
                info.biBitCount = WORD(bits);
                auto store = std::make_shared<SourceStore>(where, Pixels({"", 0, 1, int16_t(bits), 6, 4}, 13));
                // The alpha plane has rows of 8 bytes for 6 pixels. It is made for both depths,
                // but only the 24-bit save receives it; the 32-bit save passes null.
                auto plane = std::make_shared<SourceStore>(Where::Global, Pixels({"", 0, 5, 8, 6, 4}, 17));
                auto out = std::make_shared<ScratchFile>();
                return [=]() {
                    int32_t r = pimSaveHeaderWithAlpha(out->hfile(), &info);
                    if (r) r = pimSaveImageWithAlpha(out->hfile(), store->obj(), 0, bits == 24 ? plane->obj() : nullptr, 0);
                    Disarm(r);
            Outcome o = Finish(r, out->contents());
                    o.outside = !store->unchanged() || !plane->unchanged();
                    return o;
                };
            });
            if (HasFailure()) return;
        }
    }
}

// ---- Streaming -----------------------------------------------------------------------------

int32_t PIMAPI Collect(const uint8_t* row, LONG_PTR user, int32_t index, int32_t) {
    // `user` points to a pair: the bytes to take from each row, and the buffer that collects them.
    auto* rows = reinterpret_cast<std::pair<size_t, Bytes>*>(user);
    rows->second.insert(rows->second.end(), row, row + rows->first);
    // The row's number follows its bytes, so rows delivered twice or in another order give a
    // different result even if their pixels are equal.
    rows->second.push_back(uint8_t(index));
    return 0;
}

int32_t PIMAPI Supply(LONG_PTR user, uint8_t* row, int32_t index, int32_t) {
    // Here `user` is the row length itself, not a pointer.
    const size_t bytes = size_t(user);
    // Each byte depends only on its position and the row number, so the order of requests does not
    // matter. Every fourth byte, from byte 0, is inverted: in row 1, byte 0 is 7 ^ 0xFF = 248 and
    // byte 1 is 13 + 7 = 20.
    for (size_t i = 0; i < bytes; ++i) row[i] = uint8_t((i * 13 + size_t(index) * 7) ^ (i % 4 ? 0 : 0xFF));
    return 0;
}

TEST_F(Faults, Streaming) {
    for (const Image& im : {kReadable[0], kReadable[1], kReadable[3]}) {
        const Bytes tiff = Saved(im, 21);
        // Rounded up to whole bytes, not to four: 37 pixels of 1 bit give 5, where Stride gives 8.
        // Only bytes that hold pixels are collected, so padding does not enter the comparison.
        const size_t rowBytes = size_t((int64_t(im.bitCount) * im.width + 7) / 8);
        WalkFaults(std::string("pimDecodeImg, ") + im.name, [tiff, rowBytes]() -> Operation {
            auto file = std::make_shared<ScratchFile>(tiff);
            return [file, rowBytes]() {
                std::pair<size_t, Bytes> rows{rowBytes, {}};
                const int32_t r = pimDecodeImg(file->hfile(), 0, 0, Collect, reinterpret_cast<LONG_PTR>(&rows), 0);
                return Finish(Disarm(r), rows.second);
            };
        });
        if (HasFailure()) return;
    }
    for (int subformat : {0, 2, 3, 4, 5}) {
        for (int bits : {1, 8}) {
            // One-bit images go through all five subformats, 8-bit images only through 0 and 3,
            // which makes seven walks.
            if (bits == 8 && subformat != 0 && subformat != 3) continue;
            WalkFaults("pimEncodeImg " + std::to_string(subformat) + ", " + std::to_string(bits) + " bits",
                       [subformat, bits]() -> Operation {
                           auto out = std::make_shared<ScratchFile>();
                           return [out, subformat, bits]() {
                               BITMAPINFOHEADER info{};
                               info.biSize = sizeof info;
                               info.biWidth = 40;
                               info.biHeight = 7;
                               info.biPlanes = 1;
                               info.biBitCount = WORD(bits);
                               // The call gets a duplicate, so that when it closes its descriptor
                               // the scratch file's own one stays open for reading the contents
                               // back.
                               const int fd = dup(out->hfile());  // closed by the module when it succeeds
                               const size_t rowBytes = bits == 1 ? 5 : 40;
                               const int32_t r = pimEncodeImg(fd, &info, subformat, Supply, LONG_PTR(rowBytes));
                               Disarm(r);
                               // After any other result the duplicate is still ours to close;
                               // without this each failing run would leave a descriptor open.
                               if (r != 1) close(fd);
                               return Finish(r, out->contents());
                           };
                       });
            if (HasFailure()) return;
        }
    }
}

}  // namespace

namespace {

// A directory whose entry count lies past the file's end (or cannot be read) is a short
// read like any other part of the directory: ErrorCode 1, on every header call.
TEST_F(Faults, DirectoryCountCutShort) {
    const Bytes cut = {'I', 'I', 42, 0, 0x00, 0x10, 0, 0};  // first directory at 4096 of 8 bytes
    ScratchFile file(cut);
    ImageHeader h{};
    // The state is reset before each of the three calls, so that an error code left by one cannot
    // satisfy the check on the next.
    ResetModule();
    EXPECT_EQ(pimReadHeader(file.hfile(), &h, 1), 0);
    EXPECT_EQ(ErrorCode, PIM_ERR_SHORTREAD);
    EXPECT_EQ(h.palette, nullptr);
    ResetModule();
    EXPECT_EQ(pimReadHeaderExt(file.hfile(), &h, 0, 0), 0);
    EXPECT_EQ(ErrorCode, PIM_ERR_SHORTREAD);
    ResetModule();
    EXPECT_EQ(pimIsCorrectHeader(file.path().c_str()), 0);
    EXPECT_EQ(ErrorCode, PIM_ERR_SHORTREAD);
}

}  // namespace

// ---- Appends -------------------------------------------------------------------------------

namespace {

// Every page of the file at `path` as the module reads it (pimReadHeaderM, pimReadImg) and
// as libtiff reads it (RGBA), page by page; a page either reader cannot read gives an
// empty entry. The two readers must agree on the number of pages.
struct Pages {
    // The same index means the same page in both lists.
    std::vector<Bytes> module, libtiff;
};

Pages ReadPages(const std::string& path) {
    Pages p;
    {
        OFSTRUCT of;
        // The file is opened again by its path, so the result does not depend on the position or
        // state of the handle used for the append.
        const HFILE f = OpenFile(path.c_str(), &of, OF_READ);
        const int32_t count = f == HFILE_ERROR ? 0 : pimGetImgCount(f);
        for (int32_t page = 0; page < count; ++page) {
            ResetModule();
            ImageHeader h{};
            Bytes pixels;
            if (pimReadHeaderM(f, &h, 0, page)) {
                HostStore store(Where::Global, size_t(h.rowBytes) * size_t(h.height));
                if (pimReadImg(f, store.obj()) == 1) pixels = store.contents();
            }
            // Added even when the page could not be read, so that later pages keep their index.
            p.module.push_back(pixels);
        }
        if (f != HFILE_ERROR) _lclose(f);
    }
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    if (TIFF* t = TIFFOpen(path.c_str(), "r")) {
        // TIFFOpen has already read the first directory, so the page is handled before the loop
        // asks for the next one.
        do {
            uint32_t w = 0, h = 0;
            TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
            TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
            std::vector<uint32_t> rgba(size_t(w) * h);
            Bytes pixels;
            if (!rgba.empty() && TIFFReadRGBAImage(t, w, h, rgba.data(), 0))
                pixels.assign(reinterpret_cast<uint8_t*>(rgba.data()), reinterpret_cast<uint8_t*>(rgba.data() + rgba.size()));
            p.libtiff.push_back(pixels);
        } while (TIFFReadDirectory(t));
        TIFFClose(t);
    }
    return p;
}

// A failure anywhere in an append (the header call and the image call) leaves the pages
// that were there readable by both readers with the pixels they had, and the new page
// either whole (both readers give the clean run's pixels) or not in the chain at all.
TEST_F(Faults, AppendsLeaveOldPagesAndAWholeOrNoNewPage) {
    const Bytes two = Saved(kReadable[5], 9, Saved(kGrey, 1));
    Pages before;
    {
        ScratchFile f(two);
        before = ReadPages(f.path());
    }
    ASSERT_EQ(before.module.size(), 2u);
    ASSERT_EQ(before.libtiff.size(), 2u);
    // An empty entry would mean an unreadable page, and comparing two unreadable pages later would
    // prove nothing.
    for (const Bytes& b : before.module) ASSERT_FALSE(b.empty());

    const Image appended[] = {
        kGrey,
        {"bilevel PackBits", 1, PIM_IMAGE_BILEVEL, 1, 37, 5},
        {"bilevel G4", 4, PIM_IMAGE_BILEVEL, 1, 64, 6},
        {"grey JPEG", 5, PIM_IMAGE_GREY8, 8, 16, 9},
        {"RGB", 0, PIM_IMAGE_RGB24, 24, 7, 4},
    };
    // Static, so that the operation and the check use this one object; captured with [=], a local
    // would be copied instead. Each run overwrites it, so anything needed later has to be copied
    // out first.
    static Pages after;  // the pages of the run just made, for the check below
    for (const Image& im : appended) {
        const std::string settings = settings_;
        auto appendOf = [two, settings](const Image& im) -> Fixture { return [two, im, settings]() -> Operation {
            WritePrivateProfileStringA("TIFF", "CompressType", std::to_string(im.option).c_str(), settings.c_str());
            auto palette = std::make_shared<savetest::Palette>(Colours(im.bitCount == 24 ? 1 : im.bitCount));
            auto store = std::make_shared<SourceStore>(Where::Global, Pixels(im, 23));
            auto file = std::make_shared<ScratchFile>(two);
            return [=]() {
                ImageHeader h = savetest::Header(im.imageType, im.width, im.height, im.bitCount,
                                                 im.bitCount <= 8 ? palette->handle() : nullptr);
                int32_t r = pimSaveHeaderM(file->hfile(), &h, 0, 0);
                if (r) r = pimSaveDIBImg(file->hfile(), store->obj(), 0);
                Disarm(r);
                // Runs after Disarm, so neither reader meets a fault and the pages show what the
                // append really left in the file.
                after = ReadPages(file->path());
                Bytes seen;
                for (const Bytes& b : after.module) seen.insert(seen.end(), b.begin(), b.end());
                for (const Bytes& b : after.libtiff) seen.insert(seen.end(), b.begin(), b.end());
                // An unreadable page adds no bytes above, so the page count is added to tell it
                // from a page that is not in the chain.
                seen.push_back(uint8_t(after.module.size()));
                return Finish(r, seen);
            };
        }; };
        const Fixture make = appendOf(im);
        // The clean run's new page, as both readers give it.
        {
            Operation op = make();
            ResetModule();
            ASSERT_EQ(op().result, 1) << im.name;
        }
        ASSERT_EQ(after.module.size(), 3u) << im.name;
        ASSERT_EQ(after.libtiff.size(), 3u) << im.name;
        // Copied now, because the run with default settings and every run of the walk replace
        // `after`. Index 2 is the appended page, behind the two old ones.
        const Bytes newModule = after.module[2], newLibtiff = after.libtiff[2];
        ASSERT_FALSE(newModule.empty());
        ASSERT_FALSE(newLibtiff.empty());

        // The settings file unread: the page goes out with the default option (none).
        const Image plain = {im.name, 0, im.imageType, im.bitCount, im.width, im.height};
        const Bytes defaults = appendOf(plain)()().seen;
        long absent = 0, whole = 0;
        const WalkStats stats = WalkFaults(std::string("append ") + im.name, make,
                   [](int32_t r) { return r == 1; },
                   [&](const Outcome& o, long n, bool persist) {
                       const std::string at = std::string(im.name) + ", call " + std::to_string(n) + (persist ? " on" : "");
                       // Anything but three pages is counted as absent; the check two lines down
                       // then rejects every count except 2 and 3.
                       ++(after.module.size() == 3 ? whole : absent);
                       ASSERT_EQ(after.module.size(), after.libtiff.size()) << at << ": the readers count other pages";
                       ASSERT_TRUE(after.module.size() == 2 || after.module.size() == 3) << at;
                       for (size_t i = 0; i < 2; ++i) {
                           EXPECT_EQ(after.module[i], before.module[i]) << at << ": old page " << i << " (module)";
                           EXPECT_EQ(after.libtiff[i], before.libtiff[i]) << at << ": old page " << i << " (libtiff)";
                       }
                       // Successful runs are left out because they may hold the page with the
                       // default option, whose pixels can differ from these, as with JPEG. Their
                       // output is compared by the walk, which is given `defaults`.
                       if (after.module.size() == 3 && o.result != 1) {
                           // A failed append that still linked its page: it must be whole.
                           EXPECT_EQ(after.module[2], newModule) << at << ": a new page linked but not whole";
                           EXPECT_EQ(after.libtiff[2], newLibtiff) << at << ": a new page linked but not whole";
                       }
                   },
                   {defaults});
        RecordProperty(std::string("append ") + im.name,
                       std::to_string(stats.calls) + " calls, " + std::to_string(absent) + " runs without the page, " +
                           std::to_string(whole) + " with it");
        // At least one failure must have come before the page was linked; otherwise the walk never
        // tested the case in which only the old pages remain.
        EXPECT_GT(absent, 0) << im.name;
        if (HasFailure()) return;
    }
}

}  // namespace
