// The module's message boxes: the beep, the text of the string, the caption, the icon.
#include "options/messages.h"

#include <gtest/gtest.h>

#include <string>

#include "options_env.h"
#include "support/message_boxes.h"

using namespace pimtest;

namespace {

// Each test puts a MessageBoxRecorder in place, calls ShowWarning or ShowMessage, and then
// compares the captured boxes with the expected caption, text, style and number of beeps. The
// recorder has to exist before the call whose box it captures. LoadModuleString is tested without
// a box, through its return value and the buffer it fills. Outside Windows the fixture holds the
// locale at C for the length of each test and restores the environment afterwards.
class Messages : public ::testing::Test {
#ifndef _WIN32
    LocaleScope english_{"C"};  // the English texts, whatever the machine's locale
#endif
};

// Beeps are seen natively only.
void ExpectBeeps(const MessageBoxRecorder& recorder, int n) {
    // A negative count means beeps can't be observed here, so nothing is checked, not even that
    // there were none.
    if (recorder.beeps() >= 0) {
        EXPECT_EQ(recorder.beeps(), n);
    }
}

// What a box shows of its style under Wine is the icon and the buttons; natively the
// recorder sees the flags themselves.
unsigned Shown(unsigned flags) {
#ifdef _WIN32
    // For 0x830 this leaves 0x30, the exclamation icon, because bit 0x800 lies outside both masks.
    return flags & (MB_ICONMASK | MB_TYPEMASK);
#else
    return flags;
#endif
}

}  // namespace

TEST_F(Messages, WarningBeepsAndShowsTheTextUnderTheCaption) {
    MessageBoxRecorder recorder;
    ShowWarning(kStrSubformat);
    // ASSERT rather than EXPECT, since the next line indexes the first box.
    ASSERT_EQ(recorder.boxes().size(), 1u);
    RecordedBox box = recorder.boxes()[0];
    EXPECT_EQ(box.caption, "File I/O DLL");
    EXPECT_EQ(box.text, "Unknown subformat!");
    EXPECT_EQ(box.style, unsigned(MB_ICONEXCLAMATION));
    ExpectBeeps(recorder, 1);
}

TEST_F(Messages, EachMessageWithItsFlags) {
    struct Case {
        UINT flags;
        UINT id;
        const char* text;
        unsigned style;
    } cases[] = {
        {0, kStrFileType, "File type error!", MB_ICONEXCLAMATION},  // 0 stands for the warning
        {MB_ICONEXCLAMATION, kStrErrorBase + 5, "Unknown subformat!", MB_ICONEXCLAMATION},
        {MB_ICONEXCLAMATION, kStrImageKind, "Do not support this kind of image type.", MB_ICONEXCLAMATION},
        {0x830, kStrNoMemory, "Insufficient memory!", 0x830},  // the LZW coder's
        {MB_ICONHAND | MB_OKCANCEL, kStrFileType, "File type error!", MB_ICONHAND | MB_OKCANCEL},
    };
    MessageBoxRecorder recorder;
    for (const Case& c : cases) ShowMessage(c.flags, c.id);
    std::vector<RecordedBox> boxes = recorder.boxes();
    // The loop below uses one index for boxes and cases, so a differing count must stop the test
    // here.
    ASSERT_EQ(boxes.size(), std::size(cases));
    for (size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_EQ(boxes[i].caption, "File I/O DLL") << i;
        EXPECT_EQ(boxes[i].text, cases[i].text) << i;
        EXPECT_EQ(boxes[i].style, Shown(cases[i].style)) << i;
    }
    ExpectBeeps(recorder, int(std::size(cases)));
}

TEST_F(Messages, AMissingStringShowsAnEmptyText) {
    MessageBoxRecorder recorder;
    ShowWarning(4242);
    ASSERT_EQ(recorder.boxes().size(), 1u);
    EXPECT_EQ(recorder.boxes()[0].text, "");
    EXPECT_EQ(recorder.boxes()[0].caption, "File I/O DLL");
    ExpectBeeps(recorder, 1);
}

TEST_F(Messages, LoadModuleStringCopiesWhatFits) {
    struct Case {
        UINT id;
        const char* text;
    } strings[] = {
        {kStrSettingsFile, "ZOZEDO.INI"}, {kStrCaption, "File I/O DLL"},
        {kStrNoMemory, "Insufficient memory!"}, {kStrFileType, "File type error!"},
        {kStrSubformat, "Unknown subformat!"}, {kStrImageKind, "Do not support this kind of image type."},
        {kStrJpegSection, "JPEG"}, {kStrQualityKey, "QFACTOR"},
        {kStrTiffSection, "TIFF"}, {kStrCompressKey, "CompressType"},
    };
    char buffer[200];
    for (const Case& s : strings) {
        EXPECT_EQ(LoadModuleString(s.id, buffer, sizeof buffer), int(strlen(s.text))) << s.id;
        EXPECT_STREQ(buffer, s.text);
    }

    // Five bytes hold four characters and the terminator, and the result counts only the
    // characters.
    EXPECT_EQ(LoadModuleString(kStrCaption, buffer, 5), 4);
    EXPECT_STREQ(buffer, "File") << "cut to the buffer, terminated";

    // The old text shows that a failed load still writes a terminator, unlike the call with size 0
    // below.
    lstrcpyA(buffer, "stale");
    EXPECT_EQ(LoadModuleString(206, buffer, sizeof buffer), 0) << "no string 206";
    EXPECT_STREQ(buffer, "");

    lstrcpyA(buffer, "kept");
    EXPECT_EQ(LoadModuleString(kStrCaption, buffer, 0), 0);
    EXPECT_STREQ(buffer, "kept") << "no room: nothing written";
}
