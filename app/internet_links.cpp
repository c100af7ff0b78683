/*
 * Passes targets to the desktop shell and checks whether a stored text is a web or mail link.
 */
#include "app/internet_links.h"

#include "ui/shell.h"
#include "vcl/application.h"
#include "vcl/exception.h"
#include "vcl/sysutils.h"

#include <QApplication>

namespace nv {

void OpenLink(const std::string& Target)
{
    try {
        ui::ShellExecute(QApplication::activeWindow(), "open", Target, "", "", ui::SW_SHOW);
    } catch (const std::exception& error) {
        vcl::Application->MessageBox(error.what(), vcl::Application->Title(), vcl::MB_OK | vcl::MB_ICONERROR);
    }
}

bool IsWebOrMailLink(const std::string& Target)
{
    for (const char* scheme : {"http://", "https://", "mailto:"}) {
        const std::string prefix = scheme;
        if (Target.size() > prefix.size() && vcl::SameText(Target.substr(0, prefix.size()), prefix))
            return Target.find_first_of(" \t\r\n\"<>") == std::string::npos;
    }
    return false;
}

}  // namespace nv
