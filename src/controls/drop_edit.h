// An edit box that takes a file or folder dragged from the file manager.
//
// Depending on its drop mode it takes the dropped name as its whole text or
// refuses it with a message box: mode 0 takes anything, mode 1 files only,
// mode 2 folders only. Only the first dropped item is looked at. A read-only
// box takes nothing. Text dragged from other programs is not taken; the box
// is for names of files and folders.
#pragma once

#include <QLineEdit>
#include <QList>
#include <QUrl>
#include <string>

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QMimeData;

class CDropEdit : public QLineEdit {
    Q_OBJECT
public:
    enum DropMode { kAnyItem = 0, kFilesOnly = 1, kFoldersOnly = 2 };

    explicit CDropEdit(QWidget* parent = nullptr);
    ~CDropEdit() override;

    int m_dropMode = kAnyItem;

    // The handling of one drop, given the dropped items in their order.
    // A drop onto the box runs it once the drag has ended, from the event
    // loop, so a refusal's message box does not hold up the drag source.
    void OnDropFiles(const QList<QUrl>& items);

    // The first item as a local path, or empty when it is no local file. A
    // folder keeps no trailing slash, except the root.
    static std::string FirstDroppedPath(const QList<QUrl>& items);
    static std::string FirstDroppedPath(const QMimeData* data);
    // Whether the path names a folder; a path whose attributes cannot be
    // read counts as a file.
    static bool IsFolder(const std::string& path);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

// The caption of the refusal messages.
extern const char* const kDropMessageCaption;
extern const char* const kFolderDropRefused;
extern const char* const kFileDropRefused;
