// Starts the user's mail program from its command line.
#pragma once

#include <QByteArray>

// Splits the command line into the program and its arguments (double quotes group words, three
// double quotes stand for one literal quote) and starts the program detached, without a shell
// and without waiting for it. False when the line is empty or the program could not be started.
[[nodiscard]] bool LaunchCommandLine(const QByteArray& commandLine);
