// Qt's own texts in the language of Pelmora's catalogues.
#include "app/QtTranslations.h"

#include "core/Translate.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstring>
#include <string_view>

namespace {

// The "Language:" field of the catalogue's header (the text of the empty message), or nothing
// when no catalogue is in use.
std::string_view CatalogueLanguage()
{
    static const char kHeader[] = "";
    const std::string_view header = Tr(kHeader);
    constexpr std::string_view kField = "Language: ";
    const std::size_t start = header.find(kField);
    if (start == std::string_view::npos)
        return {};
    const std::string_view rest = header.substr(start + kField.size());
    return rest.substr(0, rest.find('\n'));
}

// The standard buttons' texts (the sheet's OK, Cancel and Apply; a message box's OK) from
// Pelmora's catalogue, for a language whose Qt translations lack them (Debian 12 has no
// qtbase_sv). Installed before Qt's own translator, which Qt asks first, so Qt's words win
// wherever it has them.
class CButtonTranslator : public QTranslator
{
public:
    using QTranslator::QTranslator;

    bool isEmpty() const override { return false; }

    QString translate(const char* pszContext, const char* pszSource, const char* pszDisambiguation,
                      int n) const override
    {
        static const char* const kButtons[] = {N_("OK"), N_("Cancel"), N_("Apply")};
        (void)pszDisambiguation;
        (void)n;
        const std::string_view context = pszContext ? pszContext : "";
        // The GNOME theme asks for its own texts with a mnemonic ("&Cancel").
        if (!pszSource || (context != "QPlatformTheme" && context != "QGnomeTheme"))
            return {};
        const bool bMnemonic = pszSource[0] == '&';
        const char* pszText = pszSource + (bMnemonic ? 1 : 0);
        for (const char* pszButton : kButtons) {
            if (std::strcmp(pszText, pszButton) != 0)
                continue;
            const char* pszTranslated = Tr(pszButton);
            if (std::strcmp(pszTranslated, pszButton) == 0)
                return {};
            return (bMnemonic ? QStringLiteral("&") : QString()) + QString::fromUtf8(pszTranslated);
        }
        return {};
    }
};

} // namespace

void InstallQtTranslations(QCoreApplication& application)
{
    const std::string_view language = CatalogueLanguage();
    if (language.empty() || language == "ja")
        return;
    QCoreApplication::installTranslator(new CButtonTranslator(&application));
    // qtbase_LANG where Qt 6 has it; else the older, whole qt_LANG (Swedish: the file and
    // colour choosers).
    const QString suffix = QString::fromUtf8(language.data(), qsizetype(language.size()));
    for (const QString& prefix : {QStringLiteral("qtbase_"), QStringLiteral("qt_")}) {
        auto* pTranslator = new QTranslator(&application);
        if (pTranslator->load(prefix + suffix,
                              QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            QCoreApplication::installTranslator(pTranslator);
            return;
        }
        delete pTranslator;
    }
}
