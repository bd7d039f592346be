// main() of the window tests: a Qt application on the offscreen platform,
// the fonts the framework substitutes, and a private state root and device
// folder, so that no test meets a real driver, pcscd or registry.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <QApplication>
#include <QFont>

#include <gtest/gtest.h>

#include "zelvsc_test/TempDir.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::optional<std::string> made = zelvsc::test::TryMakeTempDir("zelvsc-guitest.");
    if (!made) return 2;
    const std::string rootPath = *made;
    zelvsc::test::UsePrivateStateRoot(rootPath);

    QApplication app(argc, argv);
    for (const char* face : {"MS Shell Dlg", "MS Shell Dlg 2", "MS Sans Serif", "Arial"})
        QFont::insertSubstitution(QString::fromLatin1(face), QStringLiteral("Liberation Sans"));
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(rootPath, ignored);
    return result;
}
