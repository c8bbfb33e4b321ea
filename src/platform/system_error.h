// The system's reasons (an error number, a resolver's result) as text for
// the user interface, which is Japanese: the C library's own Japanese
// translation from its message catalogue where the system has one (Debian:
// the libc-l10n package, with a ja_JP.UTF-8 locale), else its English text.
// Gettext's LANGUAGE, when the user set it, takes precedence, as in every
// program that uses the catalogue.
//
// Safe from any thread: the texts are read through a locale object of our
// own (strerror_l, or gai_strerror under a locale set for this thread
// only), never through the process's locale, and copied at once.
#pragma once

#include <string>

// The text of an error number (errno); for a number the system does not
// know, its "unknown error" text with the number.
std::string SystemErrorText(int error);

// The text of getaddrinfo's result (EAI_...); for EAI_SYSTEM, the text of
// systemError.
std::string ResolverErrorText(int code, int systemError = 0);

// The text of an error number in the language of the named locale, by the
// same rules; the C library's untranslated text when that locale is not
// installed.
std::string SystemErrorTextIn(const char* localeName, int error);

// The C library's untranslated text of an error number.
inline std::string SystemErrorTextC(int error) { return SystemErrorTextIn("C", error); }
