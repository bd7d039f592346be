// Runs the framework tests inside one Qt application on the offscreen
// platform, with one application object as the system has.
#include "test_app.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

BEGIN_MESSAGE_MAP(TestApp, CWinApp)
ON_COMMAND_RANGE(40001, 40004, &TestApp::OnTestCommand)
END_MESSAGE_MAP()

static TestApp* g_testApp = nullptr;
TestApp& TheTestApp() { return *g_testApp; }

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication qtApp(argc, argv);
    TestApp app;
    g_testApp = &app;
    app.InitInstance();
    return RUN_ALL_TESTS();
}
