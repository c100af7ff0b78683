/*
 * Lists mounted file systems in a combo box, each item carrying its mount point as data, and ties
 * the box to a directory list. ShowDriveOf follows the list's folder on construction, on linking
 * and on each change signal. A user's choice runs through Chosen to the list's SetDirectory.
 */
#include "ui/drive_combo.h"

#include "ui/directory_list.h"
#include "vcl/application.h"
#include "vcl/sysutils.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace ui {

namespace {

const std::set<std::string> kPseudoTypes = {
    "proc",    "sysfs",    "devtmpfs",  "devpts",   "cgroup",          "cgroup2", "securityfs",  "pstore", "debugfs",
    "tracefs", "mqueue",   "hugetlbfs", "configfs", "fusectl",         "bpf",     "binfmt_misc", "autofs", "rpc_pipefs",
    "nsfs",    "efivarfs", "selinuxfs", "ramfs",    "fuse.gvfsd-fuse",
};

// Mount points escape blanks, tabs, new lines and backslashes as octal.
std::string Unescape(const std::string& field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A backslash and a digit start a three-digit octal code, read in base 8 and replaced by
        // one character, so \040 becomes character 32; the three digits are then skipped.
        if (field[i] == '\\' && i + 3 < field.size() && std::isdigit(static_cast<unsigned char>(field[i + 1]))) {
            out += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

bool Contains(const std::string& mountPoint, const std::string& folder)
{
    // The root holds every absolute path; other points need an exact match or a following slash,
    // so /home holds /home/a but not /homework.
    if (mountPoint == "/") return !folder.empty() && folder[0] == '/';
    return folder == mountPoint || folder.rfind(mountPoint + "/", 0) == 0;
}

}  // namespace

std::vector<MountedFileSystem> ParseMountTable(const std::string& table)
{
    std::vector<MountedFileSystem> mounts;
    std::istringstream lines(table);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string device, point, type;
        if (!(fields >> device >> point >> type) || kPseudoTypes.count(type)) continue;
        MountedFileSystem entry{Unescape(point), type};
        // A later mount over the same point replaces the earlier entry and moves it to the end.
        std::erase_if(mounts, [&](const MountedFileSystem& m) { return m.mountPoint == entry.mountPoint; });
        mounts.push_back(entry);
    }
    // Without a root line a rootfs entry goes first, so every absolute folder has a containing
    // point.
    if (std::none_of(mounts.begin(), mounts.end(), [](const MountedFileSystem& m) { return m.mountPoint == "/"; }))
        mounts.insert(mounts.begin(), MountedFileSystem{"/", "rootfs"});
    return mounts;
}

std::vector<MountedFileSystem> MountedFileSystems()
{
    std::ifstream file("/proc/self/mounts");
    const std::string table((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return ParseMountTable(table);
}

TDriveComboBox::TDriveComboBox(QWidget* parent) : QComboBox(parent)
{
    for (const MountedFileSystem& mount : MountedFileSystems())
        addItem(QString::fromStdString(mount.mountPoint), QString::fromStdString(mount.mountPoint));
    ShowDriveOf(vcl::GetCurrentDir());
    connect(this, &QComboBox::activated, this, &TDriveComboBox::Chosen);
}

std::string TDriveComboBox::Drive() const { return currentData().toString().toStdString(); }

void TDriveComboBox::SetDirList(TDirectoryListBox* Value)
{
    FDirList = Value;
    if (!FDirList) return;
    ShowDriveOf(FDirList->Directory());
    connect(FDirList, &TDirectoryListBox::changed, this, [this] {
        if (FDirList) ShowDriveOf(FDirList->Directory());
    });
}

void TDriveComboBox::ShowDriveOf(const std::string& Folder)
{
    int best = -1;
    std::size_t bestLength = 0;
    for (int i = 0; i < count(); ++i) {
        const std::string point = itemData(i).toString().toStdString();
        // With / and /home listed, /home/a matches both and /home, the longer, wins; with no match
        // best stays -1 and the selection is cleared.
        if (Contains(point, Folder) && (best < 0 || point.size() > bestLength)) {
            best = i;
            bestLength = point.size();
        }
    }
    FUpdating = true;
    setCurrentIndex(best);
    FUpdating = false;
}

void TDriveComboBox::Chosen(int index)
{
    if (FUpdating || !FDirList || index < 0) return;
    try {
        FDirList->SetDirectory(itemData(index).toString().toStdString());
    } catch (...) {
        // A failed move leaves the list's folder as it was, so the box goes back to that folder's
        // drive before the error is shown; no exception leaves the signal handler.
        ShowDriveOf(FDirList->Directory());
        vcl::Application->HandleException(nullptr);
    }
}

}  // namespace ui
