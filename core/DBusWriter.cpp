// The D-Bus wire format, outgoing: marshalling our calls.
#include "core/DBusWire.h"

#include <string.h> // explicit_bzero

void CDBusWriter::Align(std::size_t alignment)
{
    while (m_data.size() % alignment != 0)
        m_data += '\0';
}

void CDBusWriter::Byte(std::uint8_t value)
{
    m_data += char(value);
}

void CDBusWriter::Boolean(bool value)
{
    UInt32(value ? 1 : 0);
}

void CDBusWriter::UInt32(std::uint32_t value)
{
    Align(4);
    for (int i = 0; i < 4; ++i)
        m_data += char((value >> (8 * i)) & 0xFF);
}

void CDBusWriter::String(std::string_view value)
{
    UInt32(std::uint32_t(value.size()));
    m_data.append(value);
    m_data += '\0';
}

void CDBusWriter::Signature(std::string_view value)
{
    Byte(std::uint8_t(value.size()));
    m_data.append(value);
    m_data += '\0';
}

void CDBusWriter::Bytes(std::string_view value)
{
    const CArrayMark mark = BeginArray(1);
    m_data.append(value);
    EndArray(mark);
}

CDBusWriter::CArrayMark CDBusWriter::BeginArray(std::size_t elementAlignment)
{
    UInt32(0);
    const std::size_t lengthAt = m_data.size() - 4;
    Align(elementAlignment);
    return {lengthAt, m_data.size()};
}

void CDBusWriter::EndArray(const CArrayMark& mark)
{
    const auto length = std::uint32_t(m_data.size() - mark.m_nStart);
    for (std::size_t i = 0; i < 4; ++i)
        m_data[mark.m_nLengthAt + i] = char((length >> (8 * i)) & 0xFF);
}

std::string BuildDBusCall(const CDBusCall& call, std::uint32_t serial)
{
    CDBusWriter writer;
    writer.Byte('l');
    writer.Byte(std::uint8_t(DBusMessageType::MethodCall));
    writer.Byte(call.m_bNoReply ? 1 : 0);
    writer.Byte(1);
    writer.UInt32(std::uint32_t(call.m_body.size()));
    writer.UInt32(serial);
    const CDBusWriter::CArrayMark fields = writer.BeginArray(8);
    const auto field = [&](std::uint8_t code, char type, std::string_view value) {
        if (value.empty())
            return;
        writer.BeginStruct();
        writer.Byte(code);
        writer.Signature(std::string_view(&type, 1));
        if (type == 'g')
            writer.Signature(value);
        else
            writer.String(value);
    };
    field(1, 'o', call.m_strPath);
    field(2, 's', call.m_strInterface);
    field(3, 's', call.m_strMember);
    field(6, 's', call.m_strDestination);
    field(8, 'g', call.m_strSignature);
    writer.EndArray(fields);
    writer.Align(8);
    writer.Data().append(call.m_body);
    return std::move(writer.Data());
}

void WipeString(std::string& buffer)
{
    buffer.resize(buffer.capacity());
    explicit_bzero(buffer.data(), buffer.size());
    buffer.clear();
}
