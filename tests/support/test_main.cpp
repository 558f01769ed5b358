#include <QCoreApplication>

#include <gmock/gmock.h>

// Services and the log deliver through the Qt event loop, so every test runs with one.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
