// File names as the file system takes them: absolute forms and the program's own folder.
#include "core/FilePaths.h"

#include <climits>
#include <vector>

#include <unistd.h>

std::string AbsoluteFilePath(const std::string& path)
{
    std::string full = path;
    if (full.empty() || full.front() != '/') {
        char current[PATH_MAX];
        full = std::string(::getcwd(current, sizeof current) ? current : "") + "/" + path;
    }
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= full.size()) {
        std::size_t slash = full.find('/', start);
        if (slash == std::string::npos)
            slash = full.size();
        const std::string part = full.substr(start, slash - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    std::string clean;
    for (const std::string& part : parts)
        clean += "/" + part;
    return clean.empty() ? "/" : clean;
}

std::string ProgramFolder()
{
    char program[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0)
        return {};
    const std::string path(program, std::size_t(length));
    return path.substr(0, path.rfind('/'));
}
