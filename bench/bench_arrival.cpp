// Arrival to envelope: delivers one message into a maildir (the rename from tmp/ into new/ that
// a mail server's delivery ends with) and watches one screen pixel until the envelope there
// changes. Prints {"ms": milliseconds from the rename to the first changed pixel}.
//
//     bench_arrival TMP-FILE NEW-FILE X Y [TIMEOUT-MS]
//
// With --on-line in place of the two files, the clock starts when a line comes on standard
// input instead (after "ready" on standard output): the caller sends the event it times, a
// resume or a server answering again, right after that line.
//
//     bench_arrival --on-line X Y [TIMEOUT-MS]
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

QRgb PixelAt(QScreen* pScreen, int x, int y)
{
    return pScreen->grabWindow(0, x, y, 1, 1).toImage().pixel(0, 0);
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QGuiApplication application(argc, argv);
    const bool bOnLine = argc > 1 && std::strcmp(argv[1], "--on-line") == 0;
    const int first = bOnLine ? 2 : 3;
    if (argc < first + 2) {
        std::fprintf(stderr, "usage: bench_arrival TMP-FILE NEW-FILE X Y [TIMEOUT-MS]\n"
                             "       bench_arrival --on-line X Y [TIMEOUT-MS]\n");
        return 2;
    }
    const int x = std::atoi(argv[first]);
    const int y = std::atoi(argv[first + 1]);
    const int timeoutMs = argc > first + 2 ? std::atoi(argv[first + 2]) : 30000;
    QScreen* pScreen = QGuiApplication::primaryScreen();
    if (bOnLine) {
        std::printf("ready\n");
        std::fflush(stdout);
        char line[64];
        if (!std::fgets(line, sizeof line, stdin))
            return 2;
    }
    const QRgb before = PixelAt(pScreen, x, y);

    QElapsedTimer clock;
    clock.start();
    if (!bOnLine && std::rename(argv[1], argv[2]) != 0) {
        std::perror("rename");
        return 2;
    }
    while (clock.elapsed() < timeoutMs) {
        if (PixelAt(pScreen, x, y) != before) {
            std::printf("{\"ms\": %.1f}\n", double(clock.nsecsElapsed()) / 1e6);
            return 0;
        }
        QThread::msleep(2);
    }
    std::fprintf(stderr, "the envelope did not change within %d ms\n", timeoutMs);
    return 1;
}
