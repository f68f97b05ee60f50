// The floor of the idle benchmark: the least a Qt 6 Widgets program with one window costs.
#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QWidget window(nullptr, Qt::FramelessWindowHint);
    window.resize(100, 100);
    window.show();
    return application.exec();
}
