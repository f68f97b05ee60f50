// The message catalogues: gettext from the C library, the "pelmora" domain.
#include "core/Translate.h"

#include <clocale>
#include <filesystem>
#include <libintl.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr char kDomain[] = "pelmora";

std::string ProgramLocaleFolder()
{
    std::error_code error;
    const std::string program =
        std::filesystem::read_symlink("/proc/self/exe", error).parent_path().native();
    if (program.empty())
        return {};
    const std::string installed = program + "/" PELMORA_LOCALE_DIR;
    const std::string built = program + "/locale";
    return access(built.c_str(), F_OK) == 0 ? built : installed;
}

} // namespace

void BindTranslations(const std::string& folder)
{
    // Only the messages category: numbers and everything else the core reads or writes keep
    // the C locale's forms.
    std::setlocale(LC_MESSAGES, "");
    const std::string chosen = folder.empty() ? ProgramLocaleFolder() : folder;
    if (!chosen.empty())
        bindtextdomain(kDomain, chosen.c_str());
    bind_textdomain_codeset(kDomain, "UTF-8");
}

const char* Tr(const char* text)
{
    return dgettext(kDomain, text);
}

const char* TrN(const char* singular, const char* plural, unsigned long n)
{
    return dngettext(kDomain, singular, plural, n);
}

bool CatalogueInUse()
{
    // The empty text stands for the catalogue's header, which every catalogue has.
    return *dgettext(kDomain, "") != '\0';
}

std::string FormatText(std::string_view format, std::initializer_list<std::string_view> arguments)
{
    const std::vector<std::string_view> values(arguments);
    std::string text;
    std::size_t nNext = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 >= format.size()) {
            text += format[i];
            continue;
        }
        std::size_t j = i + 1;
        std::size_t nIndex = nNext;
        if (format[j] >= '1' && format[j] <= '9') {
            std::size_t nNumber = 0;
            while (j < format.size() && format[j] >= '0' && format[j] <= '9')
                nNumber = nNumber * 10 + std::size_t(format[j++] - '0');
            if (j >= format.size() || format[j] != '$') {
                text += format[i];
                continue;
            }
            ++j;
            nIndex = nNumber - 1;
        }
        if (j < format.size() && format[j] == '%' && j == i + 1) {
            text += '%';
            i = j;
        } else if (j < format.size() && (format[j] == 's' || format[j] == 'd')) {
            if (nIndex < values.size())
                text += values[nIndex];
            if (j == i + 1)
                ++nNext;
            i = j;
        } else {
            text += format[i];
        }
    }
    return text;
}
