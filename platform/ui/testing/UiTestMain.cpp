// main for GoogleTest programs that need the application object.
#include "Forms.h"

#include <QtGlobal>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // Tests run without a display (also when ctest lists them at build time).
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    auto* app = new TApplication(argc, argv);
    int result = RUN_ALL_TESTS();
    delete app;
    return result;
}
