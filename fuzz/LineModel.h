// The lines a byte stream reads as, by the line channel's rules, for the harnesses to compare.
#pragma once

#include <QByteArray>
#include <QByteArrayList>

// LF ends a line; CR ends it and takes the byte after it along, which is kept unless it is LF;
// a last line without an end counts when it holds bytes. `bLastOpen` tells whether the last
// line had no end.
inline QByteArrayList ModelLines(const QByteArray& bytes, bool& bLastOpen)
{
    QByteArrayList lines;
    QByteArray line;
    bLastOpen = false;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\n') {
            lines << line;
            line.clear();
        } else if (c == '\r') {
            if (i + 1 < bytes.size() && bytes[++i] != '\n')
                line += bytes[i];
            lines << line;
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.isEmpty()) {
        lines << line;
        bLastOpen = true;
    }
    return lines;
}
