// File names as the file system takes them: absolute forms and the program's own folder.
#pragma once

#include <string>

// `path` made absolute against the current folder, with "//", "." and ".." taken out by the
// text alone (symbolic links are not followed).
[[nodiscard]] std::string AbsoluteFilePath(const std::string& path);
// The folder the running program's file lies in, without a trailing slash; empty when unknown.
[[nodiscard]] std::string ProgramFolder();
