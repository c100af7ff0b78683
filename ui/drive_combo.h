// TDriveComboBox: the class library's drive chooser. With no drive letters
// on this system it lists the mounted file systems by their mount points
// (pseudo file systems such as proc or sysfs left out). Linked to a directory
// list, it shows the file system that holds the list's folder, and choosing
// one moves the list to its mount point.
#pragma once

#include <QComboBox>

#include <string>
#include <vector>

namespace ui {

class TDirectoryListBox;

struct MountedFileSystem {
    std::string mountPoint;
    std::string type;
};

// The mounted file systems of a mount table in /proc/self/mounts form, in
// table order, each mount point once (the last mount over it wins), pseudo
// file systems left out; the root is always there.
std::vector<MountedFileSystem> ParseMountTable(const std::string& table);
std::vector<MountedFileSystem> MountedFileSystems();

class TDriveComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit TDriveComboBox(QWidget* parent = nullptr);

    TDirectoryListBox* DirList() const { return FDirList; }
    void SetDirList(TDirectoryListBox* Value);
    // The mount point of the entry shown.
    std::string Drive() const;
    // Shows the file system that holds Folder (the longest mount point that
    // contains it).
    void ShowDriveOf(const std::string& Folder);

private:
    void Chosen(int index);

    TDirectoryListBox* FDirList = nullptr;
    bool FUpdating = false;
};

}  // namespace ui
