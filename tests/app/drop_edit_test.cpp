// Dropping files and folders from the file manager onto the output-folder
// box, in each drop mode.
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <filesystem>
#include <gtest/gtest.h>

#include "app_test_util.h"
#include "controls/drop_edit.h"

using apptest::MessageBoxRecorder;
using apptest::ProcessEvents;
using apptest::TempDir;

namespace {

// Sends synthetic drag and drop events to an edit box and checks its text and the message boxes
// raised. The fixture fills a temporary directory with two folders, a file and a link, and tests
// name these items by their short names. Local turns a name into a file URL, Drop packs URLs into
// mime data, and DragAndDrop delivers the enter and drop events. The mode has to be set before the
// drop, as the tests on a bare box do; the last test leaves it to the dialog.
class DropEditTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(dir.File("folder"));
        std::filesystem::create_directory(dir.File("フォルダ"));
        dir.Write("file.txt", "x");
        std::filesystem::create_directory_symlink(dir.File("folder"), dir.File("link-to-folder"));
    }

    // A drop as the file manager makes it: a list of file URLs dragged onto
    // the box and let go there.
    static void Drop(CDropEdit& edit, const std::vector<QUrl>& urls) {
        // The events keep only a pointer to this data, so it must outlive both; sendEvent returns
        // after delivery, which makes a local enough.
        QMimeData data;
        data.setUrls(QList<QUrl>(urls.begin(), urls.end()));
        DragAndDrop(edit, data);
    }
    static void DragAndDrop(CDropEdit& edit, const QMimeData& data) {
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&edit, &enter);
        // Sent whether or not the enter event was accepted, so a read-only box has to refuse the
        // drop itself as well.
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&edit, &drop);
        ProcessEvents();
    }
    QUrl Local(const std::string& name) const { return QUrl::fromLocalFile(QString::fromStdString(dir.File(name))); }

    TempDir dir;
};

}  // namespace

// Mode 2 takes folders, mode 1 files, mode 0 both. For example, mode 2 with file.txt and then
// folder looks at file.txt, shows one message and keeps the old text, though the second item would
// do.
TEST_F(DropEditTest, ModesTakeOrRefuseTheFirstItem) {
    const std::string fileRefused = "ファイルのドロップはできません";
    const std::string folderRefused = "フォルダのドロップはできません";
    struct Case {
        int mode;
        std::vector<std::string> items;
        bool taken;           // the first item's path becomes the text
        std::string message;  // empty: none
    } cases[] = {
        {2, {"folder"}, true, ""},
        {2, {"フォルダ"}, true, ""},
        {2, {"file.txt"}, false, fileRefused},
        {2, {"file.txt", "folder"}, false, fileRefused},  // only the first item counts
        {2, {"folder", "file.txt"}, true, ""},
        {2, {"link-to-folder"}, true, ""},          // a link to a folder is a folder
        {2, {"no-such-item"}, false, fileRefused},  // unreadable attributes: a file
        {1, {"file.txt"}, true, ""},
        {1, {"folder"}, false, folderRefused},
        {1, {"no-such-item"}, true, ""},
        {0, {"file.txt"}, true, ""},
        {0, {"folder"}, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " first " << c.items.front());
        CDropEdit edit;
        edit.m_dropMode = c.mode;
        // Text to begin with tells a replacement from an insertion, and a refusal from a cleared
        // box.
        edit.setText(QStringLiteral("previous text"));
        // A new recorder for each case, so the count of one below belongs to this drop alone.
        MessageBoxRecorder boxes;
        std::vector<QUrl> urls;
        for (const std::string& item : c.items) urls.push_back(Local(item));
        Drop(edit, urls);
        if (c.taken) {
            // The whole text is replaced by the full path.
            EXPECT_EQ(QString::fromStdString(dir.File(c.items.front())), edit.text());
            EXPECT_TRUE(boxes.Messages().empty());
        } else {
            EXPECT_EQ(QStringLiteral("previous text"), edit.text());
            // Stops here if no box came up, since the next lines index the first message.
            ASSERT_EQ(1u, boxes.Messages().size());
            EXPECT_EQ(c.message, boxes.Messages()[0].text);
            EXPECT_EQ("Zantrope", boxes.Messages()[0].caption);
        }
    }
}

// Modes 1 and 2 would each answer one of these two drops with a message, so the empty list shows
// that read-only comes before the mode check.
TEST_F(DropEditTest, ReadOnlyBoxTakesNothing) {
    for (int mode : {0, 1, 2}) {
        CDropEdit edit;
        edit.m_dropMode = mode;
        edit.setReadOnly(true);
        MessageBoxRecorder boxes;
        Drop(edit, {Local("folder")});
        Drop(edit, {Local("file.txt")});
        EXPECT_EQ(QString(), edit.text());
        EXPECT_TRUE(boxes.Messages().empty());
    }
}

TEST_F(DropEditTest, FolderNamesLoseTheirTrailingSlashAndOtherDataIsIgnored) {
    CDropEdit edit;
    edit.m_dropMode = CDropEdit::kFoldersOnly;
    MessageBoxRecorder boxes;
    Drop(edit, {QUrl::fromLocalFile(QString::fromStdString(dir.File("folder") + "/"))});
    EXPECT_EQ(QString::fromStdString(dir.File("folder")), edit.text());
    // The root is nothing but its slash: removing that would leave an empty path, so it stays.
    Drop(edit, {QUrl::fromLocalFile(QStringLiteral("/"))});
    EXPECT_EQ(QStringLiteral("/"), edit.text());

    // Items that are no local files, and plain text, are not taken.
    Drop(edit, {QUrl(QStringLiteral("https://example.org/folder"))});
    EXPECT_EQ(QStringLiteral("/"), edit.text());
    QMimeData text;
    text.setText(QStringLiteral("/some/typed/path"));
    // The box still holds "/" from the earlier drop, so any text taken from here on would show.
    DragAndDrop(edit, text);
    EXPECT_EQ(QStringLiteral("/"), edit.text());
    // Only the first item counts, also when it is no local file.
    edit.OnDropFiles({QUrl(QStringLiteral("https://example.org/x")), Local("folder")});
    EXPECT_EQ(QStringLiteral("/"), edit.text());
    // Covers every drop in this test: data that is no local file is passed over silently, unlike
    // an item of the wrong kind.
    EXPECT_TRUE(boxes.Messages().empty());
}

TEST_F(DropEditTest, DragOfAFileIsAcceptedUnlessReadOnly) {
    CDropEdit edit;
    QMimeData data;
    data.setUrls({Local("file.txt")});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&edit, &enter);
    EXPECT_TRUE(enter.isAccepted());

    edit.setReadOnly(true);
    // A new event, because the first one already carries its accepted state.
    QDragEnterEvent again(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&edit, &again);
    EXPECT_FALSE(again.isAccepted());
}

TEST_F(DropEditTest, TheDialogsBoxTakesFoldersOnly) {
    // Declared before the dialog, so it is destroyed after it.
    apptest::SensorSetup sensors;
    auto dlg = apptest::StartDialog(dir.ExePath());
    MessageBoxRecorder boxes;
    // No mode is set here, so the refusal comes from the dialog's own set-up of its box.
    Drop(*Inside(dlg).m_folderEdit, {Local("file.txt")});
    EXPECT_EQ(QString(), Inside(dlg).m_folderEdit->text());
    ASSERT_EQ(1u, boxes.Messages().size());
    // The same box takes a folder after refusing a file, so a refusal leaves it usable.
    Drop(*Inside(dlg).m_folderEdit, {Local("folder")});
    EXPECT_EQ(QString::fromStdString(dir.File("folder")), Inside(dlg).m_folderEdit->text());
}
