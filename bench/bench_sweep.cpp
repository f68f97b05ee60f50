// Times the arrival sweep on a real display exactly as the view runs it: a synchronous
// repaint() after every step and BlockingPause between steps.
#include "graphics/Animation.h"
#include "graphics/DrawContext.h"
#include "graphics/Envelope.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

const COLORREF kNormal = MakeColor(220, 220, 255);
const COLORREF kMail = MakeColor(128, 128, 255);

// The view's way of showing its picture: the image blitted 1:1, nothing else painted.
class CSweepView : public QWidget
{
public:
    CSweepView()
        : QWidget(nullptr, Qt::FramelessWindowHint),
          m_picture(kViewSize, kViewSize, QImage::Format_RGB32)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFixedSize(kViewSize, kViewSize);
        CDrawContext dc(m_picture);
        DrawEnvelope(dc, kNormal);
    }

    [[nodiscard]] QImage& Picture() { return m_picture; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.drawImage(0, 0, m_picture);
    }

private:
    QImage m_picture;
};

// One sweep from the normal to the mail colour or back; the milliseconds it took.
double TimeSweep(CSweepView& view, bool bToMail, const std::function<void()>& present,
                 const std::function<void(int)>& pause)
{
    CDrawContext dc(view.Picture());
    const COLORREF crPrevious = bToMail ? kNormal : kMail;
    const COLORREF crCurrent = bToMail ? kMail : kNormal;
    QElapsedTimer clock;
    clock.start();
    AnimateArrival(dc, crPrevious, crCurrent, kNormal, kMail, present, pause);
    return double(clock.nsecsElapsed()) / 1e6;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

// bench_sweep [SWEEPS]: prints one JSON line with every sweep's time and the parts it is made of.
int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    const int sweeps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    CSweepView view;
    view.show();
    QElapsedTimer wait;
    wait.start();
    while (!(view.windowHandle() && view.windowHandle()->isExposed()) && wait.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!view.windowHandle() || !view.windowHandle()->isExposed()) {
        std::fputs("bench_sweep: the window was never exposed\n", stderr);
        return 1;
    }
    QApplication::processEvents();

    const auto present = [&view] { view.repaint(); };
    std::vector<double> whole;
    std::vector<double> presentOnly;
    std::vector<double> pauseOnly;
    for (int i = 0; i < sweeps; ++i) {
        whole.push_back(TimeSweep(view, i % 2 == 0, present, BlockingPause));
        presentOnly.push_back(TimeSweep(view, i % 2 == 1, present, nullptr));
        pauseOnly.push_back(TimeSweep(view, i % 2 == 0, nullptr, BlockingPause));
        QApplication::processEvents();
    }

    std::printf("{\"steps\":%d,\"step_ms\":%d,\"sweeps_ms\":[", kArrivalStepCount, kArrivalStepMs);
    for (std::size_t i = 0; i < whole.size(); ++i)
        std::printf("%s%.2f", i ? "," : "", whole[i]);
    std::printf("],\"median_ms\":%.2f,\"max_ms\":%.2f,\"present_only_median_ms\":%.2f,"
                "\"pause_only_median_ms\":%.2f}\n",
                Median(whole), *std::max_element(whole.begin(), whole.end()), Median(presentOnly),
                Median(pauseOnly));
    return 0;
}
