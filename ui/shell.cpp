/*
 * Maps a file name or an address to a URL and asks the desktop's opener to open it, giving the
 * result as one of the shell's numbered codes.
 */
#include "ui/shell.h"

#include "vcl/sysutils.h"

#include <QDesktopServices>
#include <QUrl>

namespace ui {

QUrl ShellTarget(const std::string& File, const std::string& Directory)
{
    const QString text = QString::fromStdString(File);
    const QUrl asAddress(text, QUrl::StrictMode);
    // A one-letter scheme, as in "c:notes", does not count as an address; such a name falls
    // through to the file path below.
    if (asAddress.isValid() && asAddress.scheme().size() >= 2) return asAddress;
    std::string path = File;
    // A name starting with '/' is absolute and is used as it is; any other non-empty name gets the
    // base folder and one separator in front.
    if (!path.empty() && path[0] != '/') {
        const std::string base = Directory.empty() ? vcl::GetCurrentDir() : Directory;
        path = vcl::IncludeTrailingPathDelimiter(base) + path;
    }
    return QUrl::fromLocalFile(QString::fromStdString(vcl::ExpandFileName(path)));
}

int ShellExecute(QWidget*, const std::string& Operation, const std::string& File, const std::string&,
                 const std::string& Directory, int)
{
    if (!Operation.empty() && Operation != "open") return SE_ERR_NOASSOC;
    const QUrl target = ShellTarget(File, Directory);
    // Only local targets are checked before opening, and either a file or a folder passes; any
    // other address goes straight to the opener.
    if (target.isLocalFile() && !vcl::FileExists(target.toLocalFile().toStdString()) &&
        !vcl::DirectoryExists(target.toLocalFile().toStdString()))
        return SE_ERR_FNF;
    return QDesktopServices::openUrl(target) ? kShellOk : SE_ERR_NOASSOC;
}

}  // namespace ui
