// The module's message boxes while pimhost drives it. Only the save-header calls show
// any: why an option does not suit the picture.
//
// Natively the platform layer hands each box to a sink: pimhost prints "caption: text"
// on stderr and answers OK. On Windows the module shows a real box; pimhost watches the
// boxes of its thread and prints the same line on stderr when one closes, so a log holds
// the reason either way.
//
// For tests: with PIMHOST_TEST_CLOSE_BOXES set in the environment, pimhost closes each
// box (with OK) as soon as it appears instead of waiting for a user.
#pragma once

// Watches from construction to destruction.
class BoxWatch {
public:
    BoxWatch();
    ~BoxWatch();
    BoxWatch(const BoxWatch&) = delete;
    BoxWatch& operator=(const BoxWatch&) = delete;
};
