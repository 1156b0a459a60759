// hex_to_bytes on arbitrary text into an output buffer of exactly the
// capacity it is given (a heap buffer, so a write past it is caught). The
// first input byte chooses the capacity, the rest is the text. The result is
// compared with a plain reference conversion.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "status/diagnostics.h"

namespace {

int digit_value(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size == 0) return 0;
    const uint32_t capacity = input[0] % 80;
    const char* text = reinterpret_cast<const char*>(input + 1);
    const auto length = static_cast<uint32_t>(size - 1);

    std::vector<uint8_t> expected;
    std::vector<int> digits;
    for (uint32_t i = 0; i < length; ++i) {
        const int d = digit_value(static_cast<uint8_t>(text[i]));
        require(is_hex_digit(static_cast<uint8_t>(text[i])) == (d >= 0));
        if (d >= 0) digits.push_back(d);
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        expected.push_back(static_cast<uint8_t>(digits[i] * 16 + digits[i + 1]));
    }
    if (digits.size() % 2 == 1) expected.push_back(static_cast<uint8_t>(digits.back()));
    if (expected.size() > capacity) expected.resize(capacity);

    // An exact-size heap buffer; new[0] still gives a pointer that owns no byte.
    std::unique_ptr<uint8_t[]> out(new uint8_t[capacity]);
    uint32_t count = 12345;
    hex_to_bytes(text, length, out.get(), capacity, &count);
    require(count == expected.size());
    for (uint32_t i = 0; i < count; ++i) require(out[i] == expected[i]);

    // Missing pieces give the count 0.
    count = 12345;
    hex_to_bytes(nullptr, length, out.get(), capacity, &count);
    require(count == 0);
    count = 12345;
    hex_to_bytes(text, length, nullptr, capacity, &count);
    require(count == 0);
    count = 12345;
    hex_to_bytes(text, 0, out.get(), capacity, &count);
    require(count == 0);
    hex_to_bytes(text, length, out.get(), capacity, nullptr);
    return 0;
}
