// Plays the arrival sound through libcanberra, loaded with dlopen at the first sound.
#include "desktop/Sound.h"

#include "core/RuntimeLibrary.h"
#include "desktop/DesktopQuiet.h"

#include <QFile>
#include <QMetaObject>

#include <cstring>

#include <canberra.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every sound of the program carries this id, so one cancel stops all of them.
constexpr quint32 kSoundId = 1;

// The part of libcanberra the player calls. The library is opened once and stays loaded: its
// sound-server client (libpulse) cannot be unloaded anyway.
struct CCanberra
{
    decltype(&ca_context_create) m_pContextCreate = nullptr;
    decltype(&ca_context_destroy) m_pContextDestroy = nullptr;
    decltype(&ca_context_change_props) m_pContextChangeProps = nullptr;
    decltype(&ca_context_play_full) m_pContextPlayFull = nullptr;
    decltype(&ca_context_cancel) m_pContextCancel = nullptr;
    decltype(&ca_context_playing) m_pContextPlaying = nullptr;
    decltype(&ca_proplist_create) m_pProplistCreate = nullptr;
    decltype(&ca_proplist_sets) m_pProplistSets = nullptr;
    decltype(&ca_proplist_destroy) m_pProplistDestroy = nullptr;

    bool m_bLoaded = false;
};

CCanberra Load()
{
    // Nothing shows why no sound plays, so the failure texts stay untranslated.
    CRuntimeLibrary library("libcanberra.so.0", "the sound library could not be loaded: %s",
                            "the sound library has no %s");
    CCanberra api;
    library.Resolve("ca_context_create", api.m_pContextCreate);
    library.Resolve("ca_context_destroy", api.m_pContextDestroy);
    library.Resolve("ca_context_change_props", api.m_pContextChangeProps);
    library.Resolve("ca_context_play_full", api.m_pContextPlayFull);
    library.Resolve("ca_context_cancel", api.m_pContextCancel);
    library.Resolve("ca_context_playing", api.m_pContextPlaying);
    library.Resolve("ca_proplist_create", api.m_pProplistCreate);
    library.Resolve("ca_proplist_sets", api.m_pProplistSets);
    library.Resolve("ca_proplist_destroy", api.m_pProplistDestroy);
    api.m_bLoaded = library.Complete();
    return api;
}

// Loaded by the first caller; every later one gets the same entry points.
const CCanberra& Canberra()
{
    static const CCanberra api = Load();
    return api;
}

// Only regular RIFF/WAVE files are played; libcanberra would also take Ogg Vorbis. The file is
// opened without blocking, so that a FIFO in its place cannot hold the notifier.
bool IsWaveFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info{};
    char header[12] = {};
    const bool bRegular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    const bool bRead = bRegular && ::read(fd, header, sizeof header) == ssize_t(sizeof header);
    ::close(fd);
    return bRead && std::memcmp(header, "RIFF", 4) == 0 && std::memcmp(header + 8, "WAVE", 4) == 0;
}

} // namespace

CSoundPlayer::CSoundPlayer(QObject* parent) : QObject(parent)
{
}

// Destroying the context stops what still plays and runs its callbacks before it returns.
CSoundPlayer::~CSoundPlayer()
{
    if (m_pContext)
        Canberra().m_pContextDestroy(m_pContext);
}

bool CSoundPlayer::EnsureContext()
{
    if (m_pContext)
        return true;
    const CCanberra& api = Canberra();
    if (!api.m_bLoaded || api.m_pContextCreate(&m_pContext) != CA_SUCCESS) {
        m_pContext = nullptr;
        return false;
    }
    api.m_pContextChangeProps(m_pContext, CA_PROP_APPLICATION_NAME, "Pelmora", nullptr);
    return true;
}

void CSoundPlayer::FollowQuiet(const CDesktopQuiet* pQuiet)
{
    m_pQuiet = pQuiet;
}

void CSoundPlayer::Play(const QString& path)
{
    if ((m_pQuiet && m_pQuiet->IsQuiet()) || IsPlaying() || !IsWaveFile(path) ||
        !EnsureContext())
        return;
    const CCanberra& api = Canberra();
    ca_proplist* pProps = nullptr;
    if (api.m_pProplistCreate(&pProps) != CA_SUCCESS)
        return;
    api.m_pProplistSets(pProps, CA_PROP_MEDIA_FILENAME, QFile::encodeName(path).constData());
    api.m_pProplistSets(pProps, CA_PROP_MEDIA_ROLE, "event");
    api.m_pContextPlayFull(m_pContext, kSoundId, pProps, &CSoundPlayer::OnPlayFinished, this);
    api.m_pProplistDestroy(pProps);
}

void CSoundPlayer::Stop()
{
    if (m_pContext)
        Canberra().m_pContextCancel(m_pContext, kSoundId);
}

bool CSoundPlayer::IsPlaying() const
{
    int nPlaying = 0;
    return m_pContext &&
           Canberra().m_pContextPlaying(m_pContext, kSoundId, &nPlaying) == CA_SUCCESS &&
           nPlaying != 0;
}

// Runs on libcanberra's own thread: hand the news to the player's thread.
void CSoundPlayer::OnPlayFinished(ca_context*, uint32_t, int nError, void* pUserData)
{
    if (nError == CA_ERROR_CANCELED || nError == CA_ERROR_DESTROYED)
        return;
    auto* pPlayer = static_cast<CSoundPlayer*>(pUserData);
    QMetaObject::invokeMethod(
        pPlayer, [pPlayer] { Q_EMIT pPlayer->Finished(); }, Qt::QueuedConnection);
}
