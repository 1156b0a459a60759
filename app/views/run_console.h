// The one place a run is shown on the console: the banner's version line,
// the adapter and the ruler as the run goes, and the outcome with its
// advice. The classic form's lines are the ones it always printed.
#pragma once

#include <cstdint>

#include "app/run/flash_result.h"

struct ConsoleStyle {
    bool classic = false;      // the classic form: its lines only
    bool bar = true;           // a bar of '#' (else progress lines)
    uint32_t deadline_ms = 0;  // the run's deadline, for the line that tells it was reached
    bool advice = true;        // advice on standard error (a gang's parent gives its children's)
};

// "*** Update firmware to : ... ***", the banner's last line.
void print_version_line(const ImageFacts& image, const ConsoleStyle& style);

// Shows the adapter once it is open (option form), and the ruler when a bar follows.
class ConsoleObserver : public FlashObserver {
public:
    explicit ConsoleObserver(const ConsoleStyle& style) : style_(style) {}
    void adapter_opened(const FlashResult& so_far) override;
    void transfer_starting() override;

private:
    ConsoleStyle style_;
};

// The outcome on standard output, then its advice on standard error.
void print_outcome(const FlashResult& result, const ConsoleStyle& style);
