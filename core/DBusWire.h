// The D-Bus wire format: marshalling our calls and checking what the peer sends.
//
// Just what a small client needs: a writer for call bodies and headers (little-endian), a reader
// that checks every length, padding and nesting against the data it was given (either byte
// order), and a message parser that refuses anything malformed instead of trusting it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum class DBusMessageType : std::uint8_t
{
    MethodCall = 1,
    MethodReturn = 2,
    Error = 3,
    Signal = 4,
};

struct CDBusMessage
{
    DBusMessageType m_type = DBusMessageType::MethodCall;
    bool m_bBigEndian = false;
    std::uint32_t m_nSerial = 0;
    std::uint32_t m_nReplySerial = 0;
    std::string m_strPath;
    std::string m_strInterface;
    std::string m_strMember;
    std::string m_strErrorName;
    std::string m_strSignature;
    std::string m_body; // starts 8-aligned in the message, so alignment counts from here
};

// Messages larger than this are refused (the bus allows 128 MiB; ours are a few hundred bytes).
inline constexpr std::size_t kMaxDBusMessage = 16 * 1024 * 1024;
// A message's fixed start, which tells its whole length.
inline constexpr std::size_t kDBusFixedHeader = 16;

// The whole message's length from its first 16 bytes, or 0 when they cannot start a message
// we accept.
[[nodiscard]] std::size_t DBusMessageLength(std::string_view fixedHeader);

// Parses one complete message, checking its header fields and its body against its signature.
[[nodiscard]] bool ParseDBusMessage(std::string_view bytes, CDBusMessage& message);

// Appends values in the little-endian wire format, aligned from the start of its data.
class CDBusWriter
{
public:
    void Byte(std::uint8_t value);
    void Boolean(bool value);
    void UInt32(std::uint32_t value);
    void String(std::string_view value);
    void ObjectPath(std::string_view value) { String(value); }
    void Signature(std::string_view value);
    void Bytes(std::string_view value); // ay
    void BeginStruct() { Align(8); }    // also a dict entry
    // Arrays: the mark Begin returns goes back to End, which fills in the length.
    struct CArrayMark
    {
        std::size_t m_nLengthAt;
        std::size_t m_nStart;
    };
    [[nodiscard]] CArrayMark BeginArray(std::size_t elementAlignment);
    void EndArray(const CArrayMark& mark);
    void Align(std::size_t alignment);

    [[nodiscard]] std::string& Data() { return m_data; }

private:
    std::string m_data;
};

// Reads values from a message body; every read fails rather than going past the data.
class CDBusReader
{
public:
    CDBusReader(std::string_view data, bool bBigEndian) : m_data(data), m_bBigEndian(bBigEndian) {}

    [[nodiscard]] bool Byte(std::uint8_t& value);
    [[nodiscard]] bool Boolean(bool& value);
    [[nodiscard]] bool UInt32(std::uint32_t& value);
    [[nodiscard]] bool String(std::string& value);
    [[nodiscard]] bool ObjectPath(std::string& value) { return String(value); }
    [[nodiscard]] bool Signature(std::string& value);
    [[nodiscard]] bool Bytes(std::string& value); // ay
    [[nodiscard]] bool BeginStruct() { return Align(8); }
    // Arrays: `end` is where the elements stop; read while More(end), then EndArray(end).
    [[nodiscard]] bool BeginArray(std::size_t elementAlignment, std::size_t& end);
    [[nodiscard]] bool More(std::size_t end) const { return m_nPos < end; }
    [[nodiscard]] bool EndArray(std::size_t end) const { return m_nPos == end; }
    // Skips one value of each complete type in `signature`, checking it as it goes.
    [[nodiscard]] bool Skip(std::string_view signature, int depth = 0);
    [[nodiscard]] bool AtEnd() const { return m_nPos == m_data.size(); }
    [[nodiscard]] std::size_t Position() const { return m_nPos; }
    [[nodiscard]] bool Align(std::size_t alignment); // the padding must be zero bytes

private:
    [[nodiscard]] bool SkipOne(std::string_view type, int depth);

    std::string_view m_data;
    std::size_t m_nPos = 0;
    bool m_bBigEndian;
};

// The length of the first complete type in `signature`, or 0 when there is none.
[[nodiscard]] std::size_t DBusTypeLength(std::string_view signature, int depth = 0);

// Alignment of a value of the type starting `signature`'s first letter.
[[nodiscard]] std::size_t DBusAlignment(char type);

struct CDBusCall
{
    std::string_view m_strDestination;
    std::string_view m_strPath;
    std::string_view m_strInterface;
    std::string_view m_strMember;
    std::string_view m_strSignature; // of m_body
    std::string_view m_body;
    bool m_bNoReply = false;
};

// The whole method call message with this serial.
[[nodiscard]] std::string BuildDBusCall(const CDBusCall& call, std::uint32_t serial);

// Overwrites a buffer that held a secret, then empties it.
void WipeString(std::string& buffer);
