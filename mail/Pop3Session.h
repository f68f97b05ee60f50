// One POP3 mail check: log in, read the mailbox status, optionally scan for PostPet mail.
// Follows RFC 1939: 3 (replies, multi-line responses), 4 (greeting), 5 (STAT, RETR), 6 (QUIT),
// 7 (USER, PASS); RFC 2595 section 4 (STLS) and RFC 8314 (implicit TLS).
#pragma once

#include "mail/MailCheck.h"
#include "settings/Settings.h"

#include <cstdint>

// Runs one POP3 check with the account of `settings`, telling `progress` the count once the
// STAT reply passed and each PostPet mail the scan finds. `settings.m_strSecurity` chooses
// plain POP3 ("none"), STLS after the greeting ("starttls") or TLS from the first byte ("tls");
// the server's certificate is verified against the system's authorities (plus the options'
// extra ones) and the configured server name.
[[nodiscard]] CQueryResult QueryPop3Server(const CSettings& settings, std::int32_t nKnownMessages,
                                           const CChannelOptions& options,
                                           const CMailProgress& progress,
                                           const CMailQuery& query = {});
