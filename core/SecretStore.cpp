// The desktop's secret store through libsecret, each call on a thread of its own.
#include "core/SecretStore.h"

#include "core/LibSecret.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// The schema QtKeychain (libsecret backend) gives a password job's binary data: these
// attributes, the xdg:schema attribute on the item, the service name as the label, the data in
// base64 as a text/plain secret. Lookups leave out xdg:schema, as QtKeychain's do.
const SecretSchema kSchema = {
    .name = "org.qt.keychain",
    .flags = SECRET_SCHEMA_DONT_MATCH_NAME,
    .attributes = {{"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                   {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
                   {"type", SECRET_SCHEMA_ATTRIBUTE_STRING},
                   {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    .reserved = 0,
    .reserved1 = nullptr,
    .reserved2 = nullptr,
    .reserved3 = nullptr,
    .reserved4 = nullptr,
    .reserved5 = nullptr,
    .reserved6 = nullptr,
    .reserved7 = nullptr,
};
constexpr char kType[] = "base64";
constexpr char kPromptDismissed[] = "the keyring stayed locked: its prompt was dismissed";
constexpr char kPromptNotAnswered[] = "the keyring's prompt was not answered in time";
constexpr char kPromptGivenUp[] = "the wait for the keyring's prompt was given up";
constexpr char kGivenUp[] = "the wait for the secret store was given up";
constexpr char kGivenUpBefore[] = "an earlier wait for the secret store was given up";

void Wipe(std::string& text)
{
    explicit_bzero(text.data(), text.size());
    text.clear();
}

// A GError freed through the loaded library.
class CError
{
public:
    explicit CError(const CLibSecret& f, GError* error = nullptr) : m_f(f), m_pError(error) {}
    ~CError() { reset(); }
    CError(const CError&) = delete;
    CError& operator=(const CError&) = delete;
    void reset(GError* error = nullptr)
    {
        if (m_pError)
            m_f.g_error_free(m_pError);
        m_pError = error;
    }
    [[nodiscard]] GError* get() const { return m_pError; }
    explicit operator bool() const { return m_pError != nullptr; }

private:
    const CLibSecret& m_f;
    GError* m_pError;
};

// The reason in plain words; the bus's own error names for the common cases.
std::string ErrorText(const CLibSecret& f, const GError* error)
{
    const GQuark dbus = f.g_dbus_error_quark();
    const GQuark io = f.g_io_error_quark();
    if (f.g_error_matches(error, dbus, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        f.g_error_matches(error, dbus, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
        return "no secret service (org.freedesktop.secrets) on the session bus";
    if (f.g_error_matches(error, dbus, G_DBUS_ERROR_NO_REPLY) ||
        f.g_error_matches(error, dbus, G_DBUS_ERROR_TIMEOUT) ||
        f.g_error_matches(error, dbus, G_DBUS_ERROR_TIMED_OUT) ||
        f.g_error_matches(error, io, G_IO_ERROR_TIMED_OUT))
        return "the secret store did not answer in time";
    if (f.g_error_matches(error, dbus, G_DBUS_ERROR_DISCONNECTED) ||
        f.g_error_matches(error, io, G_IO_ERROR_CLOSED))
        return "the D-Bus session bus went away";
    std::string message = error->message;
    if (f.g_dbus_error_is_remote_error(error)) {
        GError* copy = f.g_error_copy(error);
        f.g_dbus_error_strip_remote_error(copy);
        message = copy->message;
        f.g_error_free(copy);
    }
    return "the secret store refused: " + message;
}

// The session bus, or the reason there is none. libsecret would find it too, but its error
// would not tell a missing bus from a missing service. The shared connection stays open for
// the process; it must not end the program when the bus goes away.
bool HasSessionBus(const CLibSecret& f, std::string& failure)
{
    GError* error = nullptr;
    GDBusConnection* bus = f.g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        f.g_error_free(error);
        failure = "there is no D-Bus session bus";
        return false;
    }
    f.g_dbus_connection_set_exit_on_close(bus, FALSE);
    f.g_object_unref(bus);
    return true;
}

// Attribute values travel on the bus as strings, which must be UTF-8.
bool IsUtf8(const CLibSecret& f, const std::string& text)
{
    return f.g_utf8_validate(text.data(), gssize(text.size()), nullptr);
}
constexpr char kNotUtf8[] =
    "the settings file's name is not UTF-8 text, which the secret store requires";

CSecretResult Fail(SecretStatus status, std::string error)
{
    CSecretResult result;
    result.m_status = status;
    result.m_strError = std::move(error);
    return result;
}

// Leniently, as QtKeychain read it: characters outside the alphabet are skipped.
std::string FromBase64(const CLibSecret& f, const std::string& text)
{
    gsize size = 0;
    guchar* data = f.g_base64_decode(text.c_str(), &size);
    std::string secret(reinterpret_cast<const char*>(data), size);
    explicit_bzero(data, size);
    f.g_free(data);
    return secret;
}

// A read in one call: libsecret searches, unlocks a locked item (which may prompt the user; the
// call counts as waiting for the prompt throughout, as a write does: the bus's own time-out
// ends any other call long before ours) and fetches the secret, with no item proxy made.
// Nothing found is either nothing stored or a prompt dismissed; only then does a search say
// which.
CSecretResult LookUpNow(const CLibSecret& f, const std::string& account,
                        std::atomic<bool>& bPrompting)
{
    GError* rawError = nullptr;
    bPrompting = true;
    SecretValue* value = f.secret_password_lookup_binary_sync(
        &kSchema, nullptr, &rawError, "user", account.c_str(), "server",
        CKeychainSecretStore::kService.data(), "type", kType, nullptr);
    bPrompting = false;
    CError error(f, rawError);
    if (f.g_error_matches(error.get(), f.secret_error_get_quark(), SECRET_ERROR_IS_LOCKED))
        return Fail(SecretStatus::Locked, "the keyring stayed locked");
    if (error)
        return Fail(SecretStatus::Unavailable, ErrorText(f, error.get()));
    if (value) {
        gsize size = 0;
        const gchar* data = f.secret_value_get(value, &size);
        std::string text(data, size);
        f.secret_value_unref(value);
        CSecretResult result;
        result.m_status = SecretStatus::Found;
        result.m_secret = FromBase64(f, text);
        Wipe(text);
        return result;
    }
    GList* found = f.secret_password_search_sync(&kSchema, SECRET_SEARCH_NONE, nullptr, &rawError,
                                                 "user", account.c_str(), "server",
                                                 CKeychainSecretStore::kService.data(), "type",
                                                 kType, nullptr);
    error.reset(rawError);
    if (error)
        return Fail(SecretStatus::Unavailable, ErrorText(f, error.get()));
    if (!found)
        return Fail(SecretStatus::NotFound, {});
    f.g_list_free_full(found, f.g_object_unref);
    return Fail(SecretStatus::Locked, kPromptDismissed);
}

CSecretResult ReadNow(const std::string& account, std::atomic<bool>& bPrompting)
{
    std::string failure;
    const CLibSecret* pLibrary = LibSecret(failure);
    if (!pLibrary)
        return Fail(SecretStatus::Unavailable, failure);
    const CLibSecret& f = *pLibrary;
    if (!IsUtf8(f, account))
        return Fail(SecretStatus::Unavailable, kNotUtf8);
    if (!HasSessionBus(f, failure))
        return Fail(SecretStatus::Unavailable, failure);
    return LookUpNow(f, account, bPrompting);
}

// Stores into the default collection, replacing the account's item there. libsecret unlocks
// the collection first when it is locked (or makes it when there is none), which may prompt.
SecretWrite WriteNow(const std::string& account, const std::string& secret,
                     std::atomic<bool>& bPrompting, std::string& failure)
{
    const CLibSecret* pLibrary = LibSecret(failure);
    if (!pLibrary)
        return SecretWrite::Unavailable;
    const CLibSecret& f = *pLibrary;
    if (!IsUtf8(f, account)) {
        failure = kNotUtf8;
        return SecretWrite::Unavailable;
    }
    if (!HasSessionBus(f, failure))
        return SecretWrite::Unavailable;
    gchar* text = f.g_base64_encode(reinterpret_cast<const guchar*>(secret.data()), secret.size());
    GError* rawError = nullptr;
    // libsecret does not say when it prompts; the bus's own time-out (25 s) ends any other
    // call long before ours, so a store that runs out of time is one waiting for its prompt.
    bPrompting = true;
    const gboolean stored = f.secret_password_store_sync(
        &kSchema, SECRET_COLLECTION_DEFAULT, CKeychainSecretStore::kService.data(), text, nullptr,
        &rawError, "user", account.c_str(), "server", CKeychainSecretStore::kService.data(),
        "type", kType, nullptr);
    bPrompting = false;
    explicit_bzero(text, std::strlen(text));
    f.g_free(text);
    CError error(f, rawError);
    if (stored)
        return SecretWrite::Stored;
    if (f.g_error_matches(error.get(), f.secret_error_get_quark(), SECRET_ERROR_IS_LOCKED)) {
        failure = kPromptDismissed;
        return SecretWrite::Locked;
    }
    failure = error ? ErrorText(f, error.get()) : "the secret store did not store the secret";
    return SecretWrite::Unavailable;
}

// Deletes every item of the account (in any collection); nothing there is no failure.
bool RemoveNow(const std::string& account, std::atomic<bool>& bPrompting)
{
    std::string failure;
    const CLibSecret* pLibrary = LibSecret(failure);
    if (!pLibrary)
        return false;
    const CLibSecret& f = *pLibrary;
    if (!IsUtf8(f, account) || !HasSessionBus(f, failure))
        return false;
    GError* rawError = nullptr;
    bPrompting = true;
    (void)f.secret_password_clear_sync(&kSchema, nullptr, &rawError, "user", account.c_str(),
                                       "server", CKeychainSecretStore::kService.data(), "type",
                                       kType, nullptr);
    bPrompting = false;
    const CError error(f, rawError);
    return !error;
}

// One call on a thread of its own. What the caller and the thread share outlives either, so
// that a call the caller stopped waiting for can still finish safely.
template <typename Result>
struct CJob
{
    std::mutex m_mutex;
    std::condition_variable m_finished;
    bool m_bFinished = false;
    Result m_result{};
    std::atomic<bool> m_bPrompting = false;
};

// How a wait for a call ended.
enum class Waited
{
    Finished,     // the call finished; its result counts
    TimedOut,     // the deadline passed
    Interrupted,  // the caller was interrupted
};

// Runs `work(job)` on a new thread; waits for it in slices that call `waitHook`, until the call
// finishes, the deadline passes or `interruptions` changes; a call not waited for runs on, and
// its prompt stays for the user. It is never cancelled: cancelling makes libsecret dismiss the
// prompt, and gnome-keyring 42 crashes when a prompt on screen is dismissed, taking every
// unlocked keyring of the session with it. `bPrompting` says whether the call was waiting for
// the keyring's prompt when the wait ended.
template <typename Result, typename Work>
std::shared_ptr<CJob<Result>> RunAndWait(Work work, int timeoutMs,
                                         const std::function<void()>& waitHook,
                                         const std::function<unsigned()>& interruptions,
                                         Waited& waited, bool& bPrompting)
{
    using Clock = std::chrono::steady_clock;
    constexpr auto kSlice = std::chrono::milliseconds(20);
    const unsigned nInterruptions = interruptions ? interruptions() : 0;
    const bool bSliced = waitHook || interruptions;
    auto job = std::make_shared<CJob<Result>>();
    std::thread thread([job, work = std::move(work)]() mutable {
        Result result = work(*job);
        const std::lock_guard lock(job->m_mutex);
        job->m_result = std::move(result);
        job->m_bFinished = true;
        job->m_finished.notify_all();
    });
    const auto deadline = timeoutMs < 0 ? Clock::time_point::max()
                                        : Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock lock(job->m_mutex);
    waited = Waited::TimedOut;
    while (!job->m_bFinished && Clock::now() < deadline) {
        if (interruptions && interruptions() != nInterruptions) {
            waited = Waited::Interrupted;
            break;
        }
        const auto until = bSliced ? std::min(deadline, Clock::now() + kSlice) : deadline;
        job->m_finished.wait_until(lock, until, [&] { return job->m_bFinished; });
        if (!job->m_bFinished && waitHook) {
            lock.unlock();
            waitHook();
            lock.lock();
        }
    }
    if (job->m_bFinished)
        waited = Waited::Finished;
    bPrompting = job->m_bPrompting;
    const bool bJoin = job->m_bFinished;
    lock.unlock();
    if (bJoin)
        thread.join();
    else
        thread.detach();
    return job;
}

} // namespace

CKeychainSecretStore::CKeychainSecretStore(int timeoutMs, std::function<void()> waitHook,
                                           std::function<unsigned()> interruptions)
    : m_nTimeoutMs(timeoutMs), m_waitHook(std::move(waitHook)),
      m_interruptions(std::move(interruptions))
{
}

bool CKeychainSecretStore::GivenUpAlready() const
{
    return m_interruptions && m_nGivenUpAt >= 0 && std::int64_t(m_interruptions()) == m_nGivenUpAt;
}

void CKeychainSecretStore::NoteGivenUp(bool bPrompting)
{
    m_bGivenUpPrompting = bPrompting;
    m_nGivenUpAt = std::int64_t(m_interruptions());
}

CSecretResult CKeychainSecretStore::Read(const std::string& account)
{
    if (GivenUpAlready())
        return Fail(m_bGivenUpPrompting ? SecretStatus::Locked : SecretStatus::Unavailable,
                    kGivenUpBefore);
    Waited waited = Waited::Finished;
    bool bPrompting = false;
    auto job = RunAndWait<CSecretResult>(
        [account](CJob<CSecretResult>& self) { return ReadNow(account, self.m_bPrompting); },
        m_nTimeoutMs, m_waitHook, m_interruptions, waited, bPrompting);
    switch (waited) {
    case Waited::Finished:
        return std::move(job->m_result);
    case Waited::Interrupted:
        NoteGivenUp(bPrompting);
        return bPrompting ? Fail(SecretStatus::Locked, kPromptGivenUp)
                          : Fail(SecretStatus::Unavailable, kGivenUp);
    case Waited::TimedOut:
        break;
    }
    return bPrompting ? Fail(SecretStatus::Locked, kPromptNotAnswered)
                      : Fail(SecretStatus::Unavailable, "the secret store did not answer in time");
}

SecretWrite CKeychainSecretStore::Write(const std::string& account, const std::string& secret)
{
    struct CWritten
    {
        SecretWrite m_outcome = SecretWrite::Unavailable;
        std::string m_strError;
    };
    if (GivenUpAlready())
        return m_bGivenUpPrompting ? SecretWrite::Locked : SecretWrite::Unavailable;
    Waited waited = Waited::Finished;
    bool bPrompting = false;
    auto job = RunAndWait<CWritten>(
        [account, copy = std::string(secret)](CJob<CWritten>& self) mutable {
            CWritten written;
            written.m_outcome = WriteNow(account, copy, self.m_bPrompting, written.m_strError);
            Wipe(copy);
            return written;
        },
        m_nTimeoutMs, m_waitHook, m_interruptions, waited, bPrompting);
    if (waited == Waited::Finished)
        return job->m_result.m_outcome;
    if (waited == Waited::Interrupted)
        NoteGivenUp(bPrompting);
    return bPrompting ? SecretWrite::Locked : SecretWrite::Unavailable;
}

bool CKeychainSecretStore::Remove(const std::string& account)
{
    if (GivenUpAlready())
        return false;
    Waited waited = Waited::Finished;
    bool bPrompting = false;
    auto job = RunAndWait<bool>(
        [account](CJob<bool>& self) { return RemoveNow(account, self.m_bPrompting); },
        m_nTimeoutMs, m_waitHook, m_interruptions, waited, bPrompting);
    if (waited == Waited::Interrupted)
        NoteGivenUp(bPrompting);
    return waited == Waited::Finished && job->m_result;
}
