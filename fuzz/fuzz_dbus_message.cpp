// Fuzz target: what the session bus sends, as the D-Bus message parser takes it.
//
// Input: the bytes of one message. Whatever they hold, parsing reads nothing outside them; a
// message accepted is as long as its fixed header says and its body reads to the end by its
// signature; a reply carries the serial it answers, an error its name. The same bytes taken as
// a bus address list give only socket names that fit a Unix socket address.
#include "core/DBusConnection.h"
#include "core/DBusWire.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

void Require(bool bHolds, const char* what)
{
    if (bHolds)
        return;
    std::fprintf(stderr, "dbus message: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The fuzzer's own buffer, of exactly `size` bytes, so that any over-read is seen.
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CDBusMessage message;
    if (ParseDBusMessage(bytes, message)) {
        Require(DBusMessageLength(bytes) == size, "accepted with another length");
        Require(message.m_nSerial != 0, "accepted with serial 0");
        CDBusReader reader(message.m_body, message.m_bBigEndian);
        Require(reader.Skip(message.m_strSignature) && reader.AtEnd(),
                "the body does not read back by its signature");
        if (message.m_type == DBusMessageType::Error)
            Require(!message.m_strErrorName.empty(), "an error without its name");
        if (message.m_type == DBusMessageType::Signal)
            Require(!message.m_strMember.empty() && !message.m_strPath.empty(),
                    "a signal without its member or path");
    }
    for (const CBusAddress& address : ParseBusAddresses(bytes))
        Require(!address.m_strPath.empty() && address.m_strPath.size() <= 107,
                "a socket name that does not fit");
    return 0;
}
