// TMMFormStyler: the caption-bar styler of a window: the application-name
// text, the company text and the window's caption.
//
// On this system the window manager draws every caption bar, with its own
// font, buttons and theme. The styler leaves it so: it puts the caption into
// the window's title, where the window manager, the task bar and the window
// switcher show it, and keeps the two extra texts (with their fonts) for
// whoever draws them; it paints no band of its own inside the window, which
// would take room from the window's layout and show a second, unmovable title
// under the real one.
#pragma once

#include <QFont>
#include <QObject>
#include <QString>

class QWidget;

namespace pack {

struct TMMCaptionText {
    QString Text;
    QFont Font;
};

class TMMFormStyler : public QObject {
    Q_OBJECT

public:
    explicit TMMFormStyler(QWidget* Form);

    const TMMCaptionText& ApplicationText() const { return FApplication; }
    void SetApplicationText(const QString& Text, const QFont& Font);
    const TMMCaptionText& CompanyText() const { return FCompany; }
    void SetCompanyText(const QString& Text, const QFont& Font);
    QString Caption() const;
    // The caption the window manager shows.
    void SetCaption(const QString& Text);

private:
    QWidget* FForm;
    TMMCaptionText FApplication;
    TMMCaptionText FCompany;
};

}  // namespace pack
