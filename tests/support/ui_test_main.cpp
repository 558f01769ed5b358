#include "platform/broken_pipe.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Widgets need an application; the offscreen platform needs no display. The program's data
// folder is one of the test run's own.
int main(int argc, char *argv[])
{
    quorvel::ignoreBrokenPipeSignal(); // as the program does
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QTemporaryDir appData;
    qputenv("LOCALAPPDATA", appData.path().toLocal8Bit());
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
