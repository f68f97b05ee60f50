// The D-Bus wire format, incoming: checking and reading what the peer sends.
#include "core/DBusWire.h"

namespace {

// Nesting allowed in signatures and in values (variants within variants); the bus allows 32
// arrays plus 32 structures.
constexpr int kMaxDepth = 64;
// The protocol's own limit on an array's length in bytes, used for the header field array as well.
constexpr std::uint32_t kMaxArray = 64 * 1024 * 1024;

// Exactly these types may be the key of a dict entry; variants and containers may not.
bool IsBasicType(char type)
{
    return std::string_view("ybnqiuxtdhsog").find(type) != std::string_view::npos;
}

// Takes the most significant byte first in either order: little-endian 01 00 00 00 is read from
// its last byte back and gives 1. The caller must have checked that four bytes are there.
std::uint32_t Load32(std::string_view data, std::size_t at, bool bBigEndian)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const auto byte = std::uint8_t(data[at + std::size_t(bBigEndian ? i : 3 - i)]);
        value = (value << 8) | byte;
    }
    return value;
}

} // namespace

// Strings and arrays align to 4 because they begin with a 32-bit length. Signatures and variants
// begin with a length of one byte, so they need no padding.
std::size_t DBusAlignment(char type)
{
    switch (type) {
    case 'n':
    case 'q':
        return 2;
    case 'b':
    case 'i':
    case 'u':
    case 'h':
    case 's':
    case 'o':
    case 'a':
        return 4;
    case 'x':
    case 't':
    case 'd':
    case '(':
    case '{':
        return 8;
    default:
        return 1;
    }
}

// Recursion checks the grammar as it measures: "a{sv}u" gives 5, the array without the "u" that
// follows. A dict entry outside an array falls through to 0.
std::size_t DBusTypeLength(std::string_view signature, int depth)
{
    if (signature.empty() || depth > kMaxDepth)
        return 0;
    const char type = signature.front();
    if (IsBasicType(type) || type == 'v')
        return 1;
    if (type == 'a') {
        if (signature.size() > 1 && signature[1] == '{') {
            // A dict entry: a basic key, one value, then the closing brace.
            if (signature.size() < 3 || !IsBasicType(signature[2]))
                return 0;
            const std::size_t value = DBusTypeLength(signature.substr(3), depth + 1);
            // The size test comes first so that the brace is not looked up past the end of the
            // signature.
            if (value == 0 || signature.size() <= 3 + value || signature[3 + value] != '}')
                return 0;
            return 4 + value;
        }
        const std::size_t element = DBusTypeLength(signature.substr(1), depth + 1);
        return element == 0 ? 0 : 1 + element;
    }
    if (type == '(') {
        std::size_t at = 1;
        while (at < signature.size() && signature[at] != ')') {
            const std::size_t member = DBusTypeLength(signature.substr(at), depth + 1);
            if (member == 0)
                return 0;
            at += member;
        }
        // Refuses a structure that is not closed and the empty "()", where at is still 1. For
        // "(is)" at stops at 3 and the length is 4.
        return at < signature.size() && at > 1 ? at + 1 : 0;
    }
    return 0;
}

// On failure the message may be partly filled, so its contents count only when this returns true.
bool ParseDBusMessage(std::string_view bytes, CDBusMessage& message)
{
    message = CDBusMessage();
    const std::size_t length = DBusMessageLength(bytes.substr(0, kDBusFixedHeader));
    // The bytes must be one whole message, with nothing missing and nothing after it.
    if (length == 0 || length != bytes.size())
        return false;
    message.m_bBigEndian = bytes[0] == 'B';
    CDBusReader reader(bytes, message.m_bBigEndian);
    std::uint8_t endian = 0, type = 0, flags = 0, version = 0;
    std::uint32_t bodyLength = 0;
    std::size_t fieldsEnd = 0;
    if (!reader.Byte(endian) || !reader.Byte(type) || !reader.Byte(flags) ||
        !reader.Byte(version) || !reader.UInt32(bodyLength) || !reader.UInt32(message.m_nSerial) ||
        !reader.BeginArray(8, fieldsEnd))
        return false;
    // The range is tested before the cast below, so that m_type holds only named values. Serial
    // zero is not valid in D-Bus.
    if (type < 1 || type > 4 || message.m_nSerial == 0)
        return false;
    message.m_type = DBusMessageType(type);
    bool bHasReplySerial = false;
    while (reader.More(fieldsEnd)) {
        std::uint8_t code = 0;
        std::string signature;
        if (!reader.BeginStruct() || !reader.Byte(code) || !reader.Signature(signature))
            return false;
        static constexpr std::string_view kFieldTypes = "?osssussgu"; // by field code
        const char expected = code < kFieldTypes.size() ? kFieldTypes[code] : '?';
        // A known field must carry exactly its own type, since the reads below go by the code and
        // not by the signature. Code 0 is let through here and refused in the switch.
        if (code != 0 && expected != '?' && signature != std::string_view(&expected, 1))
            return false;
        bool bRead = true;
        std::string ignored;
        std::uint32_t number = 0;
        switch (code) {
        case 1:
            bRead = reader.ObjectPath(message.m_strPath);
            break;
        case 2:
            bRead = reader.String(message.m_strInterface);
            break;
        case 3:
            bRead = reader.String(message.m_strMember);
            break;
        case 4:
            bRead = reader.String(message.m_strErrorName);
            break;
        case 5:
            bRead = reader.UInt32(message.m_nReplySerial);
            bHasReplySerial = true;
            break;
        case 6:
        // The destination and sender are checked as strings but not kept.
        case 7:
            bRead = reader.String(ignored);
            break;
        case 8:
            bRead = reader.Signature(message.m_strSignature);
            break;
        case 9:
            bRead = reader.UInt32(number);
            break;
        case 0:
            return false;
        default:
            // Unknown fields are stepped over, as the protocol asks, but their values are still
            // checked. The depth starts at 1 because the value sits inside a variant.
            bRead = DBusTypeLength(signature) == signature.size() && reader.Skip(signature, 1);
        }
        if (!bRead)
            return false;
    }
    // A last field that ran past the array's stated end is caught here. The header is then padded
    // to 8, and what remains must be the body exactly.
    if (!reader.EndArray(fieldsEnd) || !reader.Align(8) ||
        bytes.size() - reader.Position() != bodyLength)
        return false;
    // Each type has fields it cannot do without; a reply without a reply serial, for one, could
    // not be matched to its call.
    switch (message.m_type) {
    case DBusMessageType::MethodCall:
        if (message.m_strPath.empty() || message.m_strMember.empty())
            return false;
        break;
    case DBusMessageType::MethodReturn:
        if (!bHasReplySerial)
            return false;
        break;
    case DBusMessageType::Error:
        if (!bHasReplySerial || message.m_strErrorName.empty())
            return false;
        break;
    case DBusMessageType::Signal:
        if (message.m_strPath.empty() || message.m_strInterface.empty() ||
            message.m_strMember.empty())
            return false;
        break;
    }
    const std::string_view body = bytes.substr(reader.Position());
    CDBusReader bodyReader(body, message.m_bBigEndian);
    // The signature must account for every byte of the body, so an empty signature goes only with
    // an empty body.
    if (!bodyReader.Skip(message.m_strSignature) || !bodyReader.AtEnd())
        return false;
    message.m_body.assign(body);
    return true;
}

// Byte 0 gives the byte order and byte 3 the protocol version. The body's length is at offset 4
// and that of the field array at offset 12.
std::size_t DBusMessageLength(std::string_view fixedHeader)
{
    if (fixedHeader.size() < kDBusFixedHeader || (fixedHeader[0] != 'l' && fixedHeader[0] != 'B') ||
        fixedHeader[3] != 1)
        return 0;
    const bool bBigEndian = fixedHeader[0] == 'B';
    const std::uint64_t bodyLength = Load32(fixedHeader, 4, bBigEndian);
    const std::uint64_t fieldsLength = Load32(fixedHeader, 12, bBigEndian);
    if (fieldsLength > kMaxArray)
        return 0;
    // The header is rounded up to 8 before the body is added: 109 bytes of fields and a body of 20
    // give 125, then 128, then 148. In 64 bits the sum of two 32-bit lengths cannot wrap.
    const std::uint64_t total =
        ((kDBusFixedHeader + fieldsLength + 7) & ~std::uint64_t(7)) + bodyLength;
    return total > kMaxDBusMessage ? 0 : std::size_t(total);
}

bool CDBusReader::Align(std::size_t alignment)
{
    // At position 5 an alignment of 4 gives (5 + 3) / 4 * 4 = 8, so bytes 5 to 7 are padding. A
    // position already aligned stays put.
    const std::size_t aligned = (m_nPos + alignment - 1) / alignment * alignment;
    if (aligned > m_data.size())
        return false;
    for (; m_nPos < aligned; ++m_nPos)
        if (m_data[m_nPos] != '\0')
            return false;
    return true;
}

bool CDBusReader::Byte(std::uint8_t& value)
{
    if (m_nPos >= m_data.size())
        return false;
    value = std::uint8_t(m_data[m_nPos++]);
    return true;
}

bool CDBusReader::Boolean(bool& value)
{
    std::uint32_t number = 0;
    // A boolean travels as 32 bits, and only 0 and 1 are valid.
    if (!UInt32(number) || number > 1)
        return false;
    value = number == 1;
    return true;
}

bool CDBusReader::UInt32(std::uint32_t& value)
{
    // Align leaves the position within the data, so the subtraction cannot wrap below zero.
    if (!Align(4) || m_data.size() - m_nPos < 4)
        return false;
    value = Load32(m_data, m_nPos, m_bBigEndian);
    m_nPos += 4;
    return true;
}

bool CDBusReader::String(std::string& value)
{
    std::uint32_t length = 0;
    // The length leaves out the closing zero, so a string of 3 needs 4 bytes left. The test is
    // written as a subtraction to avoid overflow with a huge length.
    if (!UInt32(length) || m_data.size() - m_nPos <= length || m_data[m_nPos + length] != '\0')
        return false;
    const std::string_view text = m_data.substr(m_nPos, length);
    if (text.find('\0') != std::string_view::npos)
        return false;
    value.assign(text);
    m_nPos += std::size_t(length) + 1;
    return true;
}

// Like String, but with a length of one byte and no padding before it. The letters are not checked
// here; callers do that with DBusTypeLength or Skip.
bool CDBusReader::Signature(std::string& value)
{
    std::uint8_t length = 0;
    if (!Byte(length) || m_data.size() - m_nPos <= length || m_data[m_nPos + length] != '\0')
        return false;
    value.assign(m_data.substr(m_nPos, length));
    m_nPos += std::size_t(length) + 1;
    return value.find('\0') == std::string::npos;
}

bool CDBusReader::Bytes(std::string& value)
{
    std::size_t end = 0;
    if (!BeginArray(1, end))
        return false;
    // Copied as raw bytes, so unlike in a string zeros are allowed.
    value.assign(m_data.substr(m_nPos, end - m_nPos));
    m_nPos = end;
    return true;
}

bool CDBusReader::BeginArray(std::size_t elementAlignment, std::size_t& end)
{
    std::uint32_t length = 0;
    // The padding before the first element is not part of the length and is present even when the
    // array is empty, so Align comes before the test of what is left.
    if (!UInt32(length) || length > kMaxArray || !Align(elementAlignment) ||
        m_data.size() - m_nPos < length)
        return false;
    end = m_nPos + length;
    return true;
}

bool CDBusReader::Skip(std::string_view signature, int depth)
{
    while (!signature.empty()) {
        // The type is measured before its value is read, so SkipOne gets one complete, well-formed
        // type and may take it apart without checking again.
        const std::size_t length = DBusTypeLength(signature, depth);
        if (length == 0 || !SkipOne(signature.substr(0, length), depth))
            return false;
        signature.remove_prefix(length);
    }
    return true;
}

bool CDBusReader::SkipOne(std::string_view type, int depth)
{
    if (depth > kMaxDepth)
        return false;
    std::uint8_t byte = 0;
    std::uint32_t number = 0;
    bool bFlag = false;
    std::string text;
    switch (type.front()) {
    case 'y':
        return Byte(byte);
    case 'b':
        return Boolean(bFlag);
    case 'i':
    case 'u':
    case 'h':
        return UInt32(number);
    case 's':
    case 'o':
        return String(text);
    case 'g':
        return Signature(text);
    case 'n':
    case 'q':
    case 'x':
    case 't':
    case 'd': {
        // For these fixed-size numbers the alignment is also the size, and any bit pattern is a
        // valid value.
        const std::size_t size = DBusAlignment(type.front());
        if (!Align(size) || m_data.size() - m_nPos < size)
            return false;
        m_nPos += size;
        return true;
    }
    case 'v':
        // A variant carries its own signature, which must be exactly one complete type. Raising
        // the depth stops a chain of variants within variants from recursing without limit.
        return Signature(text) && !text.empty() && DBusTypeLength(text, depth + 1) == text.size() &&
               SkipOne(text, depth + 1);
    case 'a': {
        const std::string_view element = type.substr(1);
        std::size_t end = 0;
        if (!BeginArray(DBusAlignment(element.front()), end))
            return false;
        // Each element takes at least one byte, so the loop ends. One that runs past the end makes
        // EndArray fail.
        while (More(end))
            if (!SkipOne(element, depth + 1))
                return false;
        return EndArray(end);
    }
    case '(':
    case '{':
        // Drops the brackets and reads the members in order; a dict entry is laid out like a
        // structure of two members.
        return BeginStruct() && Skip(type.substr(1, type.size() - 2), depth + 1);
    default:
        return false;
    }
}
