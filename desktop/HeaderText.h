// The sender and subject of a new message, made fit to show on the desktop: the raw header
// values come from the server and are trusted in nothing.
#pragma once

#include <QList>
#include <QString>

#include <string_view>

// The longest sender and subject shown, in characters; longer ones end in "…".
constexpr int kMaxSenderChars = 80;
constexpr int kMaxSubjectChars = 120;

// A Subject value as the user should read it: RFC 2047 encoded words decoded (B and Q, any
// charset iconv knows; undecodable bytes read as UTF-8 or else Windows-1252), line breaks, tabs
// and control characters gone, runs of blanks made one, ends trimmed, cut at kMaxSubjectChars.
[[nodiscard]] QString CleanSubject(std::string_view raw);
// A From value: the first address's display name, or its address when it has none, cleaned
// like a subject and cut at kMaxSenderChars.
[[nodiscard]] QString CleanSender(std::string_view raw);

// `text` cut to at most `nMaxChars` characters (code points), the last being "…" when it was cut.
[[nodiscard]] QString CutText(const QString& text, int nMaxChars);
// `text` with `&`, `<` and `>` written as entities, for a server that reads markup.
[[nodiscard]] QString EscapeMarkup(const QString& text);
