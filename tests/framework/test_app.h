#pragma once
// The application object of the test program: commands 40001 to 40004
// reach it last on every route and are reported to the hook.
#include <framework/app.h>

#include <functional>

class TestApp : public CWinApp {
public:
    TestApp() : CWinApp(u"FrameworkTest") {}
    std::function<void(UINT)> onCommand;
    void OnTestCommand(UINT id) {
        if (onCommand) onCommand(id);
    }
    DECLARE_MESSAGE_MAP()
};

TestApp& TheTestApp();
