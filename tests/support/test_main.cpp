#include "platform/broken_pipe.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gmock/gmock.h>

// Services and the log deliver through the Qt event loop, so every test runs with one. What
// the program keeps in its data folder (the receiving journal, for one) goes to a folder of
// the test run's own, not to the home of whoever runs the tests.
int main(int argc, char *argv[])
{
    quorvel::ignoreBrokenPipeSignal(); // as the program does: tests send to peers that vanish
    const QTemporaryDir appData;
    qputenv("LOCALAPPDATA", appData.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
