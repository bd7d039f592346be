// File > Open and Save with Qt's real file dialog, for names that are not
// UTF-8: Qt itself neither lists nor accepts them.
#include <framework/afxwin.h>
#include <framework/filedialog.h>

#include "zelvsc_test/TempDir.h"
#include "platform/utf.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace {

void Touch(const std::string& path) {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ::close(fd);
}

// Runs `step` on each modal widget that shows up until it returns true
// (or five seconds pass), as long as the returned timer lives.
std::unique_ptr<QTimer> WhenModal(std::function<bool(QWidget*)> step) {
    auto owned = std::make_unique<QTimer>();
    QTimer* timer = owned.get();
    auto started = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, step, started] {
        if (++*started > 250) {
            timer->stop();
            if (auto* w = QApplication::activeModalWidget()) w->close();
            return;
        }
        QWidget* w = QApplication::activeModalWidget();
        if (w && step(w)) timer->stop();
    });
    timer->start(20);
    return owned;
}

QPushButton* DialogButton(QWidget* dialog, QDialogButtonBox::StandardButton which) {
    auto* box = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    return box ? box->button(which) : nullptr;
}

class NonUtf8Names : public ::testing::Test {
protected:
    void SetUp() override {
        folder = zelvsc::test::MakeTempDir("zelvsc-names.");
        Touch(folder + "/caf\xE9.xml");  // Latin-1
        Touch(folder + "/plain.xml");
        Touch(folder + "/notes\xE9.txt");  // not shown under the *.xml filter
    }
    // The Open or Save dialog in `folder` with the name `shown` chosen from
    // the list of names that are not UTF-8, then its button pressed; each
    // message box that follows gets `answer`.
    INT_PTR Choose(BOOL open, const QString& shown, QMessageBox::StandardButton answer, QStringList* listed,
                   int* prompts, bool typed = false) {
        CFileDialog dialog(open, u"*.xml", nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                           u"Xml (*.xml)|*.xml|All Files (*.*)|*.*||");
        bool chosen = false;
        const auto answering = WhenModal([&](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                ++*prompts;
                QTimer::singleShot(0, box->button(answer), &QPushButton::click);
                if (answer == QMessageBox::No)
                    QTimer::singleShot(0, [] {
                        if (auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) d->reject();
                    });
                return true;
            }
            auto* fd = qobject_cast<QFileDialog*>(w);
            if (!fd || chosen) return false;
            chosen = true;
            fd->setDirectory(QString::fromStdString(folder));
            auto* list = fd->findChild<QListWidget*>(QStringLiteral("zelNonUtf8Names"));
            if (!list) {
                fd->reject();
                return true;
            }
            for (int i = 0; i < list->count(); ++i) *listed << list->item(i)->text();
            const auto found = list->findItems(shown, Qt::MatchExactly);
            if (found.isEmpty()) {
                fd->reject();
                return true;
            }
            if (typed) fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(shown);
            else list->setCurrentItem(found.front());
            QPushButton* button = DialogButton(fd, open ? QDialogButtonBox::Open : QDialogButtonBox::Save);
            if (!button || !button->isEnabled()) {
                fd->reject();
                return true;
            }
            // Queued: the prompt that may follow runs its own loop, in which
            // this timer would not fire again.
            QTimer::singleShot(0, button, &QPushButton::click);
            return answer == QMessageBox::NoButton;
        });
        INT_PTR result = dialog.DoModal();
        path = zelvsc::Utf16ToUtf8Escaped(dialog.GetPathName());
        return result;
    }
    // Qt's own removal stops at the names it cannot encode.
    void TearDown() override {
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
    std::string folder;
    std::string path;
};

TEST_F(NonUtf8Names, OpenListsTheNameAndReturnsItsBytes) {
    QStringList listed;
    int prompts = 0;
    EXPECT_EQ(Choose(TRUE, QStringLiteral("caf\\xE9.xml"), QMessageBox::NoButton, &listed, &prompts), IDOK);
    EXPECT_EQ(path, folder + "/caf\xE9.xml");
    EXPECT_EQ(listed, QStringList{QStringLiteral("caf\\xE9.xml")});
    EXPECT_EQ(prompts, 0);

    // Typed as the list writes it.
    path.clear();
    EXPECT_EQ(Choose(TRUE, QStringLiteral("caf\\xE9.xml"), QMessageBox::NoButton, &listed, &prompts, true), IDOK);
    EXPECT_EQ(path, folder + "/caf\xE9.xml");
}

TEST_F(NonUtf8Names, SaveOverTheNameAsksFirstAndReturnsItsBytes) {
    QStringList listed;
    int prompts = 0;
    EXPECT_EQ(Choose(FALSE, QStringLiteral("caf\\xE9.xml"), QMessageBox::Yes, &listed, &prompts), IDOK);
    EXPECT_EQ(path, folder + "/caf\xE9.xml");
    EXPECT_EQ(prompts, 1);

    prompts = 0;
    path.clear();
    EXPECT_EQ(Choose(FALSE, QStringLiteral("caf\\xE9.xml"), QMessageBox::No, &listed, &prompts), IDCANCEL);
    EXPECT_EQ(prompts, 1);
}

}  // namespace
