// Alt+1 to Alt+4 on the real widgets: a track whose sound cannot be loaded is said once, in loading's own
// box, and again only once its box names another file.
#include "MainWindowFixture.h"

namespace {

TEST_F(MainWindow, ASoundThatCannotBeHeardIsSaidOnce)
{
    dialog->setText(IDC_FILE2, "/no/such/snare.wav");
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    QTest::keyClick(dialog.get(), Qt::Key_2, Qt::AltModifier);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Create Source Error") << "the box loading always gives";
    QTest::keyClick(dialog.get(), Qt::Key_2, Qt::AltModifier);
    EXPECT_EQ(boxes.size(), 1u) << "said once";
    dialog->setText(IDC_FILE2, "/no/such/clap.wav");
    QTest::keyClick(dialog.get(), Qt::Key_2, Qt::AltModifier);
    EXPECT_EQ(boxes.size(), 2u) << "another file is tried, and said";
}

} // namespace
