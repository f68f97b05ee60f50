// Plays the arrival sound through libcanberra.
#include "platform/Sound.h"

#include <QFile>
#include <QMetaObject>

#include <canberra.h>

namespace {

// Every sound of the program carries this id, so one cancel stops all of them.
constexpr quint32 kSoundId = 1;

// Only RIFF/WAVE files are played; libcanberra would also take Ogg Vorbis.
bool IsWaveFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = file.read(12);
    return header.size() == 12 && header.startsWith("RIFF") && header.mid(8, 4) == "WAVE";
}

} // namespace

void CSoundPlayer::CContextDeleter::operator()(ca_context* pContext) const
{
    ca_context_destroy(pContext);
}

CSoundPlayer::CSoundPlayer(QObject* parent) : QObject(parent)
{
}

// Destroying the context stops what still plays and runs its callbacks before it returns.
CSoundPlayer::~CSoundPlayer() = default;

bool CSoundPlayer::EnsureContext()
{
    if (m_pContext)
        return true;
    ca_context* pContext = nullptr;
    if (ca_context_create(&pContext) != CA_SUCCESS)
        return false;
    m_pContext.reset(pContext);
    ca_context_change_props(pContext, CA_PROP_APPLICATION_NAME, "Pelmora", nullptr);
    return true;
}

void CSoundPlayer::Play(const QString& path)
{
    if (IsPlaying() || !IsWaveFile(path) || !EnsureContext())
        return;
    ca_proplist* pProps = nullptr;
    if (ca_proplist_create(&pProps) != CA_SUCCESS)
        return;
    ca_proplist_sets(pProps, CA_PROP_MEDIA_FILENAME, QFile::encodeName(path).constData());
    ca_proplist_sets(pProps, CA_PROP_MEDIA_ROLE, "event");
    ca_context_play_full(m_pContext.get(), kSoundId, pProps, &CSoundPlayer::OnPlayFinished, this);
    ca_proplist_destroy(pProps);
}

void CSoundPlayer::Stop()
{
    if (m_pContext)
        ca_context_cancel(m_pContext.get(), kSoundId);
}

bool CSoundPlayer::IsPlaying() const
{
    int nPlaying = 0;
    return m_pContext && ca_context_playing(m_pContext.get(), kSoundId, &nPlaying) == CA_SUCCESS &&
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
