// The user's language: every text the user sees is looked up in Pelmora's message catalogues.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// Marks a text for the catalogues where it is written down; Tr() looks it up where it is used.
#define N_(text) text

// Opens the catalogues of the "pelmora" domain for the locale's messages category (LANG,
// LC_MESSAGES, LC_ALL, LANGUAGE), found in `folder` or, when it is empty, beside the program:
// share/locale where it is installed, else the build folder's locale/. Texts come back in
// UTF-8 whatever the locale's character set. Without a catalogue for the language (and in the
// C or POSIX locale) every text is the one written in the source.
void BindTranslations(const std::string& folder = {});

// `text` in the user's language.
[[nodiscard]] const char* Tr(const char* text);
// The form of `singular`/`plural` that the language uses for `n`; without a catalogue,
// `singular` for n == 1 only.
[[nodiscard]] const char* TrN(const char* singular, const char* plural, unsigned long n);
// True when a catalogue for the user's language is in use.
[[nodiscard]] bool CatalogueInUse();

// `format` with its directives replaced by `arguments`: "%s" and "%d" take the next argument,
// "%1$s" (or "%1$d") the first, so that a translation may reorder them; "%%" is a percent sign.
// Anything else is kept as it is.
[[nodiscard]] std::string FormatText(std::string_view format,
                                     std::initializer_list<std::string_view> arguments);
