#include "platform/system_error.h"

#include <locale.h>
#include <netdb.h>
#include <string.h>

namespace {

// A locale object made once and kept for the life of the process.
locale_t MakeLocale(const char* const* names) {
    for (const char* const* name = names; *name; ++name)
        if (const locale_t loc = newlocale(LC_ALL_MASK, *name, static_cast<locale_t>(nullptr))) return loc;
    return static_cast<locale_t>(nullptr);
}

locale_t CLocale() {
    static const char* const names[] = {"C", nullptr};
    static const locale_t loc = MakeLocale(names);
    return loc;
}

// Japanese with its text in UTF-8 (the catalogue's texts are converted to
// the locale's character set); the C locale where it is not installed.
locale_t InterfaceLocale() {
    static const char* const names[] = {"ja_JP.UTF-8", "ja_JP.utf8", nullptr};
    static const locale_t loc = [] {
        const locale_t ja = MakeLocale(names);
        return ja ? ja : CLocale();
    }();
    return loc;
}

std::string ErrorText(int error, locale_t loc) {
    if (!loc) return "error " + std::to_string(error);
    // strerror_l keeps an unknown number's text in a buffer of the thread's.
    const char* text = strerror_l(error, loc);
    return text ? text : "error " + std::to_string(error);
}

}  // namespace

std::string SystemErrorText(int error) { return ErrorText(error, InterfaceLocale()); }

std::string SystemErrorTextIn(const char* localeName, int error) {
    const locale_t loc = localeName ? newlocale(LC_ALL_MASK, localeName, static_cast<locale_t>(nullptr))
                                    : static_cast<locale_t>(nullptr);
    if (!loc) return ErrorText(error, CLocale());
    std::string text = ErrorText(error, loc);
    freelocale(loc);
    return text;
}

std::string ResolverErrorText(int code, int systemError) {
    if (code == EAI_SYSTEM) return SystemErrorText(systemError);
    const locale_t loc = InterfaceLocale();
    // gai_strerror translates by the thread's locale: set ours for this
    // thread alone, for the call.
    const locale_t previous = loc ? uselocale(loc) : static_cast<locale_t>(nullptr);
    const char* text = gai_strerror(code);
    std::string copy = text ? text : "";
    if (previous) uselocale(previous);
    return copy;
}
