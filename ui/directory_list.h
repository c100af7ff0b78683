// TDirectoryListBox: the class library's folder chooser. It shows one folder
// with its parents above it (opened) and its sub-folders below it (closed);
// double-clicking an entry moves the list there. A move makes the folder the
// process's current folder, and the list's folder is then the current folder
// as the system reports it; the change event fires after every move.
#pragma once

#include <QListWidget>

#include <string>

namespace ui {

class TDirectoryListBox : public QListWidget {
    Q_OBJECT

public:
    // Shows the process's current folder.
    explicit TDirectoryListBox(QWidget* parent = nullptr);

    const std::string& Directory() const { return FDirectory; }
    // Moves the list to Value (relative names from the current folder).
    // Setting the folder it shows already (the same folder on disk, however
    // it is written) does nothing and fires no change event. A folder that
    // does not exist or cannot be entered raises vcl::EInOutError and leaves
    // the list where it was.
    void SetDirectory(const std::string& Value);

    int ItemHeight() const { return FItemHeight; }
    void SetItemHeight(int Value);

    // The folder an entry stands for.
    std::string EntryDirectory(int Index) const;
    // Moves to the folder of an entry, as a double click does; raises as
    // SetDirectory does. A double click shows that error instead.
    void OpenEntry(int Index);

signals:
    void changed();

private:
    void EntryDoubleClicked(int Index);
    void Fill();
    void AddEntry(const std::string& name, const std::string& path, int depth, bool opened);

    std::string FDirectory;
    int FItemHeight = 16;
};

}  // namespace ui
