// The desktop's secret store: a client of the freedesktop Secret Service on our own D-Bus wire.
#include "core/SecretStore.h"

#include "core/DBusWire.h"
#include "core/SecretServiceExchange.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace {

using CAttributes = std::vector<std::pair<std::string_view, std::string_view>>;

// The item form QtKeychain 0.13 (libsecret backend) gives a password job's binary data, so that
// items written by either program are found by the other: these attributes, the service name as
// the label, and the data in base64 as a text/plain secret. Lookups leave out xdg:schema, as
// libsecret's do.
CAttributes SearchAttributes(const std::string& account)
{
    return {{"user", account}, {"server", CKeychainSecretStore::kService}, {"type", "base64"}};
}

CAttributes ItemAttributes(const std::string& account)
{
    CAttributes attributes = SearchAttributes(account);
    attributes.emplace_back("xdg:schema", "org.qt.keychain");
    return attributes;
}

void WriteAttributes(CDBusWriter& writer, const CAttributes& attributes)
{
    const CDBusWriter::CArrayMark mark = writer.BeginArray(8);
    for (const auto& [key, value] : attributes) {
        writer.BeginStruct();
        writer.String(key);
        writer.String(value);
    }
    writer.EndArray(mark);
}

constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string ToBase64(std::string_view data)
{
    std::string text;
    text.reserve((data.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < data.size(); i += 3) {
        const std::size_t count = std::min<std::size_t>(3, data.size() - i);
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 3; ++j)
            group = (group << 8) | (j < count ? std::uint8_t(data[i + j]) : 0U);
        for (std::size_t j = 0; j < 4; ++j)
            text += j <= count ? kBase64[(group >> (18 - 6 * j)) & 0x3F] : '=';
    }
    return text;
}

// Leniently, as QtKeychain read it: characters outside the alphabet (padding too) are skipped.
std::string FromBase64(std::string_view text)
{
    std::string data;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        const std::size_t value = kBase64.find(c);
        if (value == std::string_view::npos)
            continue;
        bits = (bits << 6) | std::uint32_t(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            data += char((bits >> count) & 0xFF);
        }
    }
    return data;
}

} // namespace

CKeychainSecretStore::CKeychainSecretStore(int timeoutMs, std::function<void()> waitHook)
    : m_nTimeoutMs(timeoutMs), m_waitHook(std::move(waitHook))
{
}

CSecretResult CKeychainSecretStore::Read(const std::string& account)
{
    CSecretResult result;
    CSecretServiceExchange exchange(m_nTimeoutMs, m_waitHook);
    CDBusWriter search;
    WriteAttributes(search, SearchAttributes(account));
    const auto found = exchange.Call(kSecretsPath, kSecretServiceInterface, "SearchItems", "a{ss}",
                                     search.Data(), "aoao");
    CObjectPaths items, locked;
    if (found) {
        CDBusReader reader(found->m_body, found->m_bBigEndian);
        if (!ReadObjectPaths(reader, items) || !ReadObjectPaths(reader, locked))
            exchange.Fail(kUnexpectedAnswer);
    }
    if (found && !exchange.Failed()) {
        if (items.empty() && locked.empty()) {
            result.m_status = SecretStatus::NotFound;
            return result;
        }
        if (items.empty())
            items = exchange.Unlock(locked).value_or(CObjectPaths());
        const auto session = items.empty() ? std::nullopt : exchange.OpenSession();
        CDBusWriter item;
        item.ObjectPath(session.value_or(""));
        // The first match wins, as in QtKeychain.
        auto reply = session ? exchange.Call(items.front(), kSecretItemInterface, "GetSecret", "o",
                                             item.Data(), "(oayays)")
                             : std::nullopt;
        if (reply) {
            CDBusReader reader(reply->m_body, reply->m_bBigEndian);
            std::string path, parameters, value, contentType;
            if (reader.BeginStruct() && reader.ObjectPath(path) && reader.Bytes(parameters) &&
                reader.Bytes(value)) {
                result.m_status = SecretStatus::Found;
                result.m_secret = FromBase64(value);
            } else {
                exchange.Fail(kUnexpectedAnswer);
            }
            WipeString(value);
            WipeString(reply->m_body);
        }
    }
    result.m_strError = exchange.m_strError;
    return result;
}

bool CKeychainSecretStore::Write(const std::string& account, const std::string& secret)
{
    CSecretServiceExchange exchange(m_nTimeoutMs, m_waitHook);
    CDBusWriter aliasName;
    aliasName.String("default");
    const auto alias = exchange.Call(kSecretsPath, kSecretServiceInterface, "ReadAlias", "s",
                                     aliasName.Data(), "o");
    std::string collection;
    CObjectPaths made;
    if (!alias)
        return false;
    CDBusReader aliasReader(alias->m_body, alias->m_bBigEndian);
    if (!ReadObjectPath(aliasReader, collection)) {
        exchange.Fail(kUnexpectedAnswer);
        return false;
    }
    if (collection == kNoObject) {
        // No default collection yet: make one, as libsecret would.
        CDBusWriter body;
        const CDBusWriter::CArrayMark mark = body.BeginArray(8);
        body.BeginStruct();
        body.String(std::string(kSecretCollectionInterface) + ".Label");
        body.Signature("s");
        body.String("Default keyring");
        body.EndArray(mark);
        body.String("default");
        const auto created = exchange.Call(kSecretsPath, kSecretServiceInterface,
                                           "CreateCollection", "a{sv}s", body.Data(), "oo");
        if (!created)
            return false;
        CDBusReader reader(created->m_body, created->m_bBigEndian);
        std::string prompt;
        if (!ReadObjectPath(reader, collection) || !ReadObjectPath(reader, prompt)) {
            exchange.Fail(kUnexpectedAnswer);
            return false;
        }
        if (prompt != kNoObject) {
            const auto result = exchange.RunPrompt(prompt);
            if (!result || result->empty())
                return false;
            collection = result->front();
        }
        if (collection == kNoObject)
            return false;
    }
    const auto unlocked = exchange.Unlock({collection});
    const auto session = exchange.OpenSession();
    if (!unlocked || !session)
        return false;

    CDBusWriter body;
    const CDBusWriter::CArrayMark properties = body.BeginArray(8);
    body.BeginStruct();
    body.String(std::string(kSecretItemInterface) + ".Label");
    body.Signature("s");
    body.String(kService);
    body.BeginStruct();
    body.String(std::string(kSecretItemInterface) + ".Attributes");
    body.Signature("a{ss}");
    WriteAttributes(body, ItemAttributes(account));
    body.EndArray(properties);
    std::string value = ToBase64(secret);
    body.BeginStruct();
    body.ObjectPath(*session);
    body.Bytes("");
    body.Bytes(value);
    body.String("text/plain");
    body.Boolean(true);
    WipeString(value);
    const auto created = exchange.Call(collection, kSecretCollectionInterface, "CreateItem",
                                       "a{sv}(oayays)b", body.Data(), "oo");
    WipeString(body.Data());
    if (!created)
        return false;
    CDBusReader reader(created->m_body, created->m_bBigEndian);
    std::string item, prompt;
    if (!ReadObjectPath(reader, item) || !ReadObjectPath(reader, prompt)) {
        exchange.Fail(kUnexpectedAnswer);
        return false;
    }
    if (prompt != kNoObject)
        return exchange.RunPrompt(prompt).has_value();
    return item != kNoObject;
}
