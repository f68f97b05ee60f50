// Qt's own texts in the language of Pelmora's catalogues.
#include "app/QtTranslations.h"

#include "core/Translate.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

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

} // namespace

void InstallQtTranslations(QCoreApplication& application)
{
    const std::string_view language = CatalogueLanguage();
    if (language.empty() || language == "ja")
        return;
    auto* pTranslator = new QTranslator(&application);
    if (pTranslator->load(QStringLiteral("qtbase_") +
                              QString::fromUtf8(language.data(), qsizetype(language.size())),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(pTranslator);
    else
        delete pTranslator;
}
