// Marks a function that takes a printf-style format and its arguments, so
// that the compiler checks every call. mingw-w64 formats with its own
// C99-conforming printf (C++ builds select it), hence gnu_printf there.
#pragma once

#if defined(__MINGW32__)
#define TARVO_PRINTF_LIKE(format_index, first_argument) \
    __attribute__((format(gnu_printf, format_index, first_argument)))
#elif defined(__GNUC__) || defined(__clang__)
#define TARVO_PRINTF_LIKE(format_index, first_argument) __attribute__((format(printf, format_index, first_argument)))
#else
#define TARVO_PRINTF_LIKE(format_index, first_argument)
#endif
