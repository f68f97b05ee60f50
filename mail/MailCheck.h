// One mail check, whatever the protocol: the facts it found, never a colour.
#pragma once

#include "mail/LineChannel.h"
#include "settings/Settings.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

enum class QueryOutcome
{
    StatusRead,   // the mailbox was counted (and scanned, when asked)
    Failed,       // failed before the count: an unknown "protocol" or "security" value, no
                  // socket, no connection, a refused reply or login, a refused certificate
    NetworkError, // the connection broke, timed out or was abused, the server said BYE, or TLS
                  // failed other than by the certificate; the check cycle ends
};

// From and Subject of one new message exactly as the server sent them: unfolded (the line
// breaks of folded lines taken out), not decoded (encoded words stay as they are) and cut at
// kHeaderValueLimit bytes. Untrusted text: whoever shows it decodes and cleans it.
struct CNewMessageHeaders
{
    std::string m_strFrom;
    std::string m_strSubject;
    // The server's filter marked the message as spam (see IsSpamMark, HasJunkKeyword).
    bool m_bSpam = false;
};

// Whether a header field marks its message as spam, as SpamAssassin and the filters that copy
// it do: "X-Spam-Flag: YES", or "X-Spam-Status: Yes, score=..." (names and "yes" in any case).
[[nodiscard]] bool IsSpamMark(std::string_view name, std::string_view value);
// Whether the FLAGS list in the text of an IMAP FETCH response holds the keyword "$Junk" or
// "Junk" (in any case), as a server's filter or a mail program sets it on spam.
[[nodiscard]] bool HasJunkKeyword(std::string_view fetchText);

// At most this many new messages have their headers read, and each value keeps at most this
// many bytes.
constexpr std::size_t kNewHeadersLimit = 5;
constexpr std::size_t kHeaderValueLimit = 1000;

// More messages than any mailbox a check reads holds. A server's answer that names more (IMAP
// SEARCH, POP3 UIDL) is taken for abuse and ends the check as a protocol error; a POP3 STAT
// count beyond it is counted, but its messages are not listed (and not remembered) one by one.
constexpr std::uint32_t kMaxMailboxMessages = 1000000;

// The longest server text (a refusal, a BYE's reason) a message carries, in characters.
constexpr std::size_t kMaxServerTextChars = 300;

// `text` from the server as a message may carry it: at most kMaxServerTextChars characters,
// cut at a character boundary (of valid UTF-8; any other byte counts as one character) and
// then ending in "…". The text is not escaped here: whoever shows it does that.
[[nodiscard]] std::string ServerText(std::string_view text);

// What a check asks for beyond the count and the PostPet scan. The default asks for nothing
// more: no memory is read or written, and the exchange with the server is the plain one.
//
// The memory costs the server one more command (POP3 UIDL, IMAP UID SEARCH in place of
// SEARCH), and only when something uses it: the PostPet scan (pet check on), the new count or
// the headers. A check that asks for none of them talks to the server exactly as without a
// memory and leaves the memory as it is. Without a memory file (or with one that is corrupt,
// foreign or of another account) every counted message is new.
struct CMailQuery
{
    // The settings file the account was read from; its memory (what earlier checks with this
    // file saw) lives under $XDG_STATE_HOME/pelmora/. Empty: no memory, and the new count
    // stays -1.
    std::string m_strSettingsPath;
    // Record what this check saw in the memory. The notifier always does; --check only with
    // --remember, so that scripts do not disturb the notifier's memory.
    bool m_bRemember = false;
    // Count the new messages into CQueryResult::m_nNewMessages.
    bool m_bWantNewCount = false;
    // Read From and Subject of the first new messages (up to kNewHeadersLimit) into
    // CQueryResult::m_newHeaders; implies the new count.
    bool m_bWantNewHeaders = false;
};

// What one check found out.
struct CQueryResult
{
    QueryOutcome m_outcome = QueryOutcome::Failed;
    // The text for the user: "socket create error", "POP3 server name is incorrect.", the
    // server's reply line, the reason a secure connection was refused, or the network error's
    // text. Empty after StatusRead.
    std::string m_strMessage;
    // A connection to the server was made. False when the check could not even start (no
    // route, the name not resolving, nothing answering), which is no news while the desktop
    // says the network is down.
    bool m_bReached = false;
    // The mailbox was counted. Also true after a NetworkError in the PostPet scan, which
    // comes after the count.
    bool m_bCounted = false;
    // How many messages wait (valid when counted) and the count popup's text for it.
    std::int32_t m_nMessages = 0;
    std::string m_strCountText;
    // The scan found a PostPet mail.
    bool m_bPetFound = false;
    // How many of the counted messages no earlier check with the same settings file saw
    // (valid when counted): of the messages STAT counts for POP3, of the unseen ones for IMAP.
    // -1 when it was not asked for or cannot be known (a POP3 server without UIDL).
    std::int32_t m_nNewMessages = -1;
    // The headers of the first new messages, oldest first, at most kNewHeadersLimit of them;
    // filled only when the query asked for them.
    std::vector<CNewMessageHeaders> m_newHeaders;
};

// Told while the check still runs, so that the envelope can follow it at once: the count as
// soon as it is known, then each PostPet mail the scan finds. Either may be empty.
struct CMailProgress
{
    std::function<void(std::int32_t nMessages, const std::string& strCountText)> m_onCounted;
    std::function<void()> m_onPetFound;
};

// Runs one check with the account of `settings`. `nKnownMessages` is the count of the check
// before: a POP3 server whose STAT reply carries no number leaves it standing. `query` says
// what is asked beyond the count.
[[nodiscard]] CQueryResult QueryServer(const CSettings& settings, std::int32_t nKnownMessages,
                                       const CChannelOptions& options = {},
                                       const CMailProgress& progress = {},
                                       const CMailQuery& query = {});

// The count popup's text: "%d message" up to 1, "%d messages" from 2.
[[nodiscard]] std::string CountText(std::int32_t nMessages);
