#include "ui/directory_list.h"

#include "ui/pictures.h"
#include "vcl/application.h"
#include "vcl/exception.h"
#include "vcl/sysutils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace ui {

namespace {

constexpr int kPathRole = Qt::UserRole + 1;

bool SameFolder(const std::string& a, const std::string& b)
{
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The visible sub-folders of a folder, sorted without regard to case; a folder
// that cannot be read has none.
std::vector<std::string> SubFolders(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    std::filesystem::directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        if (!name.empty() && name[0] != '.' && it->is_directory(typeError)) names.push_back(name);
    }
    std::sort(names.begin(), names.end(), [](const std::string& x, const std::string& y) {
        const int byText = vcl::CompareText(x, y);
        return byText != 0 ? byText < 0 : x < y;
    });
    return names;
}

}  // namespace

TDirectoryListBox::TDirectoryListBox(QWidget* parent) : QListWidget(parent), FDirectory(vcl::GetCurrentDir())
{
    setUniformItemSizes(true);
    connect(this, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { EntryDoubleClicked(row(item)); });
    Fill();
}

void TDirectoryListBox::SetItemHeight(int Value)
{
    FItemHeight = Value;
    Fill();
}

void TDirectoryListBox::SetDirectory(const std::string& Value)
{
    if (SameFolder(Value, FDirectory)) return;
    if (::chdir(Value.c_str()) != 0)
        throw vcl::EInOutError("Unable to change to the folder \"" + Value + "\": " + std::strerror(errno));
    FDirectory = vcl::GetCurrentDir();
    Fill();
    emit changed();
}

std::string TDirectoryListBox::EntryDirectory(int Index) const
{
    const QListWidgetItem* entry = item(Index);
    return entry ? entry->data(kPathRole).toString().toStdString() : std::string();
}

void TDirectoryListBox::OpenEntry(int Index)
{
    const std::string target = EntryDirectory(Index);
    if (!target.empty()) SetDirectory(target);
}

// A folder removed, or made unreadable, since the list showed it: the error
// is shown and the list, refilled from what is on disk now, stays where it
// was. An exception must not leave a Qt signal handler.
void TDirectoryListBox::EntryDoubleClicked(int Index)
{
    try {
        OpenEntry(Index);
    } catch (...) {
        Fill();
        vcl::Application->HandleException(nullptr);
    }
}

void TDirectoryListBox::AddEntry(const std::string& name, const std::string& path, int depth, bool opened)
{
    auto* entry = new QListWidgetItem(FolderIcon(opened), QString::fromStdString(name), this);
    entry->setData(kPathRole, QString::fromStdString(path));
    entry->setSizeHint(QSize(0, FItemHeight));
    entry->setData(Qt::UserRole + 2, depth);
    entry->setToolTip(QString::fromStdString(path));
    // Indentation by leading spaces keeps the plain list's painting.
    entry->setText(QString(depth * 2, QChar(' ')) + entry->text());
}

void TDirectoryListBox::Fill()
{
    clear();
    setIconSize(QSize(FItemHeight - 2, FItemHeight - 2));
    // The chain of parents from the root down to the folder itself.
    std::vector<std::string> chain;
    for (std::filesystem::path p(FDirectory);; p = p.parent_path()) {
        chain.push_back(p.string());
        if (p == p.parent_path()) break;
    }
    std::reverse(chain.begin(), chain.end());
    int depth = 0;
    for (const std::string& folder : chain) {
        const std::string name = folder == "/" ? "/" : std::filesystem::path(folder).filename().string();
        AddEntry(name, folder, depth++, true);
    }
    const int current = count() - 1;
    for (const std::string& name : SubFolders(FDirectory))
        AddEntry(name, vcl::IncludeTrailingPathDelimiter(FDirectory) + name, depth, false);
    setCurrentRow(current);
    scrollToItem(item(current), QAbstractItemView::PositionAtCenter);
}

}  // namespace ui
