// A file's name made absolute, as the secret store's account names and the state files know it.
#pragma once

#include <filesystem>
#include <string>

// `path` made absolute against the current folder, with "//", "." and ".." taken out by the
// text alone (symbolic links are not followed), and no slash at the end. The secret store's
// account names are these texts: they must stay byte for byte what earlier versions made.
[[nodiscard]] inline std::string AbsoluteFilePath(const std::string& path)
{
    std::error_code error;
    std::string clean =
        std::filesystem::absolute(path.empty() ? "." : path, error).lexically_normal().native();
    while (clean.size() > 1 && clean.back() == '/')
        clean.pop_back();
    return clean.empty() ? "/" : clean;
}
