// Plays the arrival sound: one WAV file at a time, in the background, via the sound server.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>

struct ca_context;
class CDesktopQuiet;

// Sounds go through libcanberra, which is loaded at the first Play: a program that never plays a
// sound neither maps it nor its codecs, and never talks to the sound server. While no sound plays
// nothing here wakes up. Without libcanberra on the system nothing plays.
class CSoundPlayer : public QObject
{
    Q_OBJECT
public:
    explicit CSoundPlayer(QObject* parent = nullptr);
    ~CSoundPlayer() override;

    // Starts playing the WAV file and returns at once. While an earlier sound is still playing
    // it is left alone and this one is dropped. A file that is missing or is no playable WAV
    // plays nothing, and nothing is reported.
    void Play(const QString& path);
    // From now on nothing plays while `pQuiet` says the desktop asks for quiet (a sound already
    // playing plays on). Not owned; the player may be its parent.
    void FollowQuiet(const CDesktopQuiet* pQuiet);
    // Stops every sound this player started.
    void Stop();
    [[nodiscard]] bool IsPlaying() const;

Q_SIGNALS:
    // A sound played to its end (not emitted for a stopped sound).
    void Finished();

private:
    [[nodiscard]] bool EnsureContext();
    static void OnPlayFinished(ca_context* pContext, uint32_t nId, int nError, void* pUserData);

    // Owned; destroyed through the loaded library, so no smart pointer with a fixed deleter.
    ca_context* m_pContext = nullptr;
    QPointer<const CDesktopQuiet> m_pQuiet;
};
