/*
 * Stores the application and company texts with their fonts for whoever draws them; the caption
 * lives only in the window's title and is read and written there.
 */
#include "pack/form_styler.h"

#include <QWidget>

namespace pack {

TMMFormStyler::TMMFormStyler(QWidget* Form) : QObject(Form), FForm(Form) {}

void TMMFormStyler::SetApplicationText(const QString& Text, const QFont& Font) { FApplication = {Text, Font}; }

void TMMFormStyler::SetCompanyText(const QString& Text, const QFont& Font) { FCompany = {Text, Font}; }

QString TMMFormStyler::Caption() const { return FForm->windowTitle(); }

void TMMFormStyler::SetCaption(const QString& Text) { FForm->setWindowTitle(Text); }

}  // namespace pack
