// The real message boxes and file dialogs: a box shows its text as given (a GPS file name or a
// compass's reply that looks like markup is not rendered as rich text, and control characters do
// not reach the screen), and the save dialog adds the default suffix itself, so its question
// before replacing a file covers the name that is saved.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>

#include "app/user_dialogs.h"

namespace q47::test {
namespace {

TEST(GpsDialogs, MessageBoxesShowPlainText) {
    QWidget parent;
    QtUserDialogs dialogs(&parent);
    struct Seen {
        Qt::TextFormat format = Qt::AutoText;
        QString text, title;
    };
    const QString text = "<b>reef</b> & <i>spots</i>.q4g";
    auto close_next_box = [](Seen& seen) {
        QTimer::singleShot(0, [&seen] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            seen = {box->textFormat(), box->text(), box->windowTitle()};
            box->button(box->standardButtons() & QMessageBox::Cancel ? QMessageBox::Cancel
                                                                     : QMessageBox::Ok)
                ->click();
        });
    };
    Seen info, warning, error, question;
    close_next_box(info);
    dialogs.show_info("Done", text);
    close_next_box(warning);
    dialogs.show_warning("Warning", text);
    close_next_box(error);
    dialogs.show_error("Error", text);
    close_next_box(question);
    EXPECT_FALSE(dialogs.ask_ok_cancel("Write GPS location", text));  // Cancel was clicked
    for (const Seen* seen : {&info, &warning, &error, &question}) {
        EXPECT_EQ(seen->format, Qt::PlainText);
        EXPECT_EQ(seen->text, text);
    }
    EXPECT_EQ(question.title, "Write GPS location");
}

TEST(GpsDialogs, MessageBoxesShowNoControlCharacters) {
    QWidget parent;
    QtUserDialogs dialogs(&parent);
    QString shown;
    QTimer::singleShot(0, [&shown] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        shown = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    dialogs.show_error("Error", QString::fromUtf8("waypoint 1: '\x1b]0;x\x07'\nline two"));
    EXPECT_EQ(shown, "waypoint 1: '?]0;x?'\nline two");
}

// Typing "reef" where reef.q4g exists: the toolkit's own dialog asks before replacing reef.q4g.
// "No" keeps the dialog open (then cancelled here), "Yes" gives the whole name.
TEST(GpsDialogs, TheSaveDialogAsksBeforeReplacingTheFileWithTheDefaultSuffix) {
    QTemporaryDir dir;
    QFile existing(QDir(dir.path()).filePath("reef.q4g"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    QWidget parent;
    QtUserDialogs dialogs(&parent, false);

    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replace" : "keep");
        QString question;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            dialog->setDirectory(dir.path());
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_NE(name, nullptr);
            name->setText("reef");
            QTimer::singleShot(0, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                ASSERT_NE(box, nullptr) << "no question before replacing reef.q4g";
                question = box->text();
                box->button(replace ? QMessageBox::Yes : QMessageBox::No)->click();
                if (!replace) QTimer::singleShot(0, [dialog] { dialog->reject(); });
            });
            QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
        });
        const auto path = dialogs.ask_save_file("Save all GPS data to a file",
                                                {{"Q47 DPV GPS file", "*.q4g"}}, ".q4g");
        EXPECT_TRUE(question.contains("reef.q4g")) << question.toStdString();
        if (replace) {
            ASSERT_TRUE(path.has_value());
            EXPECT_EQ(*path, QDir(dir.path()).filePath("reef.q4g"));
        } else {
            EXPECT_FALSE(path.has_value());
        }
    }
}

// With two file types, a name typed without an extension gets the one of the type chosen, so the
// window can tell a GPX save from a GPS file save by the final name alone.
TEST(GpsDialogs, TheAddedExtensionFollowsTheFileTypeChosen) {
    QTemporaryDir dir;
    QWidget parent;
    QtUserDialogs dialogs(&parent, false);
    const FileFilters filters{{"Q47 DPV GPS file", "*.q4g"}, {"GPX waypoints", "*.gpx"}};
    for (const int type : {1, 0}) {
        SCOPED_TRACE(type);
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            dialog->setDirectory(dir.path());
            auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
            ASSERT_NE(types, nullptr);
            // The user picks the type, as a click in the box does.
            types->setCurrentIndex(type);
            emit types->activated(type);
            emit types->textActivated(types->itemText(type));
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText("reef");
            QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
        });
        const auto path = dialogs.ask_save_file("Save all GPS data to a file", filters, ".q4g");
        ASSERT_TRUE(path.has_value());
        EXPECT_EQ(*path, QDir(dir.path()).filePath(type == 1 ? "reef.gpx" : "reef.q4g"));
    }
}

}  // namespace
}  // namespace q47::test
