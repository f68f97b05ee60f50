// Whether GNOME's "Do Not Disturb" is on, as its setting `show-banners` says.
#pragma once

#include <QObject>

#include <memory>

typedef struct _GSettings GSettings;

// Follows the key `show-banners` of org.gnome.desktop.notifications through GSettings (GIO,
// opened with dlopen by Watch()): false while "Do Not Disturb" is on. The key is read once, and
// after that GSettings' change signal brings every change (the dconf backend hears of it on the
// session bus), so nothing wakes up while nothing changes. The signal comes through GLib's
// default main context, which Qt's event loop runs on Linux.
class CGnomeBanners : public QObject
{
    Q_OBJECT

public:
    static constexpr const char* kSchema = "org.gnome.desktop.notifications";
    static constexpr const char* kKey = "show-banners";

    // The watch, when the desktop is GNOME (XDG_CURRENT_DESKTOP names it) and the schema is
    // installed; otherwise null, and GIO is not even opened.
    [[nodiscard]] static std::unique_ptr<CGnomeBanners> Watch();
    ~CGnomeBanners() override;

    // True while GNOME hides the banners, that is while "Do Not Disturb" is on.
    [[nodiscard]] bool IsQuiet() const { return m_bQuiet; }

Q_SIGNALS:
    void Changed(bool bQuiet);

private:
    explicit CGnomeBanners(GSettings* pSettings);
    void Read();
    static void OnSettingChanged(GSettings* pSettings, const char* key, void* pSelf);

    // Owned; released through the loaded library.
    GSettings* m_pSettings = nullptr;
    unsigned long m_nHandler = 0;
    bool m_bQuiet = false;
};
