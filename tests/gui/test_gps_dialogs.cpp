// The real message boxes show their text as given: a GPS file name or a compass's reply that
// looks like markup is not rendered as rich text.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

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

}  // namespace
}  // namespace q47::test
