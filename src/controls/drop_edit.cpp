/*
 * Puts the path of the first local file or folder dropped on a line edit into it as its text. The
 * drag handlers and dropEvent share one test, a writable box and a non-empty first path. The drop
 * mode plays no part until OnDropFiles, which dropEvent queues and which sets the text or shows a
 * refusal, leaving the old text.
 */
#include "controls/drop_edit.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <sys/stat.h>

#include "platform/qt/message_box.h"

const char* const kDropMessageCaption = "Zantrope";
const char* const kFolderDropRefused = "フォルダのドロップはできません";
const char* const kFileDropRefused = "ファイルのドロップはできません";

CDropEdit::CDropEdit(QWidget* parent) : QLineEdit(parent) { setAcceptDrops(true); }

CDropEdit::~CDropEdit() = default;

std::string CDropEdit::FirstDroppedPath(const QList<QUrl>& items) {
    if (items.isEmpty() || !items.front().isLocalFile()) return {};
    // Slashes go while more than one character is left: "/srv/data/" becomes "/srv/data", and "/"
    // stays.
    std::string path = items.front().toLocalFile().toStdString();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string CDropEdit::FirstDroppedPath(const QMimeData* data) {
    if (!data || !data->hasUrls()) return {};
    return FirstDroppedPath(data->urls());
}

bool CDropEdit::IsFolder(const std::string& path) {
    struct stat info {};
    info.st_mode = 0;
    // stat follows symbolic links, so a link to a folder counts as a folder.
    if (stat(path.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode);
}

void CDropEdit::OnDropFiles(const QList<QUrl>& items) {
    // Tested again because the box may have turned read-only since the drop was queued.
    if (isReadOnly()) return;
    const std::string path = FirstDroppedPath(items);
    if (path.empty()) return;
    if (m_dropMode == kFilesOnly || m_dropMode == kFoldersOnly) {
        const bool folder = IsFolder(path);
        if (folder && m_dropMode == kFilesOnly) {
            ShowMessageBox(window(), kFolderDropRefused, kDropMessageCaption);
            return;
        }
        if (!folder && m_dropMode == kFoldersOnly) {
            ShowMessageBox(window(), kFileDropRefused, kDropMessageCaption);
            return;
        }
    }
    setText(QString::fromStdString(path));
}

void CDropEdit::dragEnterEvent(QDragEnterEvent* event) {
    if (!isReadOnly() && !FirstDroppedPath(event->mimeData()).empty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void CDropEdit::dragMoveEvent(QDragMoveEvent* event) {
    if (!isReadOnly() && !FirstDroppedPath(event->mimeData()).empty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void CDropEdit::dropEvent(QDropEvent* event) {
    if (isReadOnly() || FirstDroppedPath(event->mimeData()).empty()) {
        event->ignore();
        return;
    }
    // The drop is taken as a whole, also when it is refused: the refusal
    // is the message, not a drag that bounces back.
    event->acceptProposedAction();
    // The queued call needs its own list, as the event and its mime data may be gone by then.
    const QList<QUrl> items = event->mimeData()->urls();
    // With this as the context object, Qt discards the call if the box is destroyed first.
    QMetaObject::invokeMethod(
        this, [this, items] { OnDropFiles(items); }, Qt::QueuedConnection);
}
