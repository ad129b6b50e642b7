// The module's message boxes as a test sees them. A recorder installs itself on
// construction and removes itself on destruction; every box shown meanwhile (on this
// thread) is recorded and answered with IDOK, so no test waits on a user.
//
// POSIX: the layer's box and beep sinks (PimSetMessageBoxSink, PimSetMessageBeepSink).
// Win32 (under Wine, with a display): a CBT hook on the calling thread that reads the box
// when it is activated (caption, text, style as far as the box's controls reveal it)
// and closes it. MessageBeep cannot be watched there: beeps() is -1.
#pragma once

#include <string>
#include <vector>

namespace pimtest {

struct RecordedBox {
    std::string caption;
    std::string text;
    unsigned style;
};

// Installs on construction, removes on destruction; records every box shown meanwhile
// and answers it with IDOK (closes it).
class MessageBoxRecorder {
public:
    MessageBoxRecorder();
    ~MessageBoxRecorder();
    MessageBoxRecorder(const MessageBoxRecorder&) = delete;
    MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

    std::vector<RecordedBox> boxes() const;
    int beeps() const;  // MessageBeep calls seen; -1 where the platform cannot see them
};

}  // namespace pimtest
