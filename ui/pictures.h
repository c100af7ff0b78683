// Small pictures of the class library's own controls, painted in code.
#pragma once

#include <QIcon>

namespace ui {

// A folder: opened (a parent or the folder shown) or closed (a sub-folder).
QIcon FolderIcon(bool Opened);

}  // namespace ui
