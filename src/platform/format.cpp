/*
 * Both public functions collect their arguments and hand them to one helper, which switches the
 * calling thread to a shared C locale, formats at the end of the string and switches back. The
 * process locale and other threads are untouched.
 */
#include "platform/format.h"

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <locale.h>

namespace {

locale_t cLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return c;
}

// Formats under the C locale on this thread only, then restores the
// thread's previous locale.
void appendV(std::string& out, const char* format, va_list args) {
    const locale_t previous = uselocale(cLocale());
    char small[256];
    va_list copy;
    va_copy(copy, args);
    // The first pass uses up its argument list, so it gets the copy and args stays fresh for a
    // second pass. A result of 255 characters fits small with its terminating zero; 256 takes the
    // second pass.
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n > 0) {
        if (static_cast<std::size_t>(n) < sizeof small) {
            out.append(small, static_cast<std::size_t>(n));
        } else {
            const std::size_t at = out.size();
            out.resize(at + static_cast<std::size_t>(n) + 1);
            std::vsnprintf(out.data() + at, static_cast<std::size_t>(n) + 1, format, args);
            out.resize(at + static_cast<std::size_t>(n));
        }
    }
    uselocale(previous);
}

}  // namespace

std::string Format(const char* format, ...) {
    std::string out;
    va_list args;
    va_start(args, format);
    appendV(out, format, args);
    va_end(args);
    return out;
}

std::string& AppendFormat(std::string& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    appendV(out, format, args);
    va_end(args);
    return out;
}
