/*
 * Turns Ctrl-C into a flag that the module's waiting callback acts on while it draws a progress
 * bar on stderr. ArmProgress resets the bar state and registers OnWaiting, which returns 1 once
 * the flag is set and otherwise draws and returns 0. The bar state is one global, so it serves one
 * operation at a time.
 */
#include "progress.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

// Nothing here clears the flag, so after one Ctrl-C later operations in the same process are
// stopped too.
volatile std::sig_atomic_t g_interrupted = 0;

struct Bar {
    const char* label = "";
    bool quiet = false;
    bool drawn = false;      // a bar line is on the screen and not yet ended
    int lastPercent = -1;
    long long lastPosition = -1;
    long long testInterruptAt = -1;
} g_bar;

constexpr int kBarWidth = 40;

#ifdef _WIN32
BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (g_interrupted) return FALSE;  // the second one: let Windows end the process
    g_interrupted = 1;
    return TRUE;
}
#else
extern "C" void OnSigint(int) { g_interrupted = 1; }
#endif

// On POSIX, raise returns only after the handler has run, so OnWaiting sees the flag within the
// same call.
void DeliverInterrupt() {
#ifdef _WIN32
    g_interrupted = 1;
#else
    std::raise(SIGINT);
#endif
}

void EndLine() {
    if (g_bar.drawn) std::fputc('\n', stderr);
    g_bar.drawn = false;
}

void Draw(int32_t minimum, int32_t maximum, int32_t position) {
    if (g_bar.quiet) return;
    if (maximum > minimum) {
        long long span = static_cast<long long>(maximum) - minimum;
        long long done = static_cast<long long>(position) - minimum;
        if (done < 0) done = 0;
        if (done > span) done = span;
        // Division rounds down: in a range of 0 to 200, position 37 gives 18% and 37 * 40 / 200 =
        // 7 filled cells.
        int percent = static_cast<int>(done * 100 / span);
        if (percent == g_bar.lastPercent && g_bar.drawn) return;
        g_bar.lastPercent = percent;
        int filled = static_cast<int>(done * kBarWidth / span);
        char cells[kBarWidth + 1];
        for (int i = 0; i < kBarWidth; ++i) cells[i] = i < filled ? '#' : '.';
        cells[kBarWidth] = '\0';
        std::fprintf(stderr, "\r%s [%s] %3d%%", g_bar.label, cells, percent);
    } else {
        // Heights the 16-bit positions cannot express: show that work goes on.
        if (position == g_bar.lastPosition && g_bar.drawn) return;
        std::fprintf(stderr, "\r%s ... row %d", g_bar.label, static_cast<int>(position));
    }
    g_bar.lastPosition = position;
    g_bar.drawn = true;
    std::fflush(stderr);
}

int32_t PIMAPI OnWaiting(int32_t minimum, int32_t maximum, int32_t position) {
    if (g_bar.testInterruptAt >= 0 && position >= g_bar.testInterruptAt) {
        // Disarmed first: a second SIGINT would find the default action restored and end the
        // process.
        g_bar.testInterruptAt = -1;
        DeliverInterrupt();
    }
    if (g_interrupted) {
        if (!g_bar.quiet) {
            // The 40 blanks overwrite what is left of the bar and its percentage.
            std::fprintf(stderr, "\r%s interrupted%*s", g_bar.label, kBarWidth, "");
            g_bar.drawn = true;
            EndLine();
            g_bar.quiet = true;  // the module's closing call draws nothing more
        }
        return 1;
    }
    Draw(minimum, maximum, position);
    if (maximum > minimum && position == maximum) EndLine();
    return 0;
}

}  // namespace

void InstallInterruptHandler() {
#ifdef _WIN32
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
    struct sigaction action = {};
    action.sa_handler = OnSigint;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;  // the second Ctrl-C ends the process
    sigaction(SIGINT, &action, nullptr);
#endif
}

bool Interrupted() { return g_interrupted != 0; }

// Only the label's pointer is kept, so the text must outlive the operation.
void ArmProgress(const PimApi& api, const char* label, bool quiet) {
    g_bar = Bar{};
    g_bar.label = label;
    g_bar.quiet = quiet;
    if (const char* at = std::getenv("PIMHOST_TEST_SIGINT_AT")) g_bar.testInterruptAt = std::atoll(at);
    api.SetWaitingCallback(OnWaiting);
}

void EndProgress() { EndLine(); }
