// Where a running notifier is found on the session bus, for a second `pelmora` (which hands it
// its request) and for `pelmora --watch` (which follows its state).
#pragma once

// The well-known name is the application id.
inline constexpr char kPelmoraBusName[] = PELMORA_APP_ID;
inline constexpr char kPelmoraObjectPath[] = "/io/github/pelmora/pelmora";
// The second `pelmora`'s request goes to an object of its own below it.
inline constexpr char kPelmoraInstancePath[] = "/io/github/pelmora/pelmora/Instance";
// Opening a mailbox in the running notifier (the second `pelmora`).
inline constexpr char kPelmoraInstanceInterface[] = "io.github.pelmora.pelmora.Instance";
// The mailboxes' state, at once and on every change (`pelmora --watch`).
inline constexpr char kPelmoraStatusInterface[] = "io.github.pelmora.pelmora.Status";
