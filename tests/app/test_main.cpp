// The application tests need a QApplication; they run on the offscreen
// platform unless told otherwise, so no display is needed.
#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

#include "sensor/sensor_manager.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    // As the program does: the real manager, with no sensor sources.
    RegisterSensorManagerClass();
    return RUN_ALL_TESTS();
}
