// TFormAboutNorvane: the about box. Five texts, each centred across the
// window; the credits picture named by the current user's credits key, which
// opens the credits link; buttons for the maker's mail and home page.
#pragma once

#include "ui/form.h"

#include <memory>
#include <string>

class QLabel;

namespace Ui {
class FormAboutNorvane;
}

namespace nv {

class TNVButton;

// Where the credits picture and link are kept.
inline const std::string kCreditsKey = "\\Software\\Norvane\\CreditsTo";
// The longest credits link taken; a longer one opens the maker's page.
constexpr std::size_t kMaxCreditsLink = 355;

// The texts the recorder window gives the about box.
inline const std::string kAboutProgramText = "Norvane Audio Recorder";
inline const std::string kAboutSubtitleText = "Freeware Edition";
inline const std::string kAboutVersionText = "Version 1.0";
inline const std::string kAboutNoticeText = "Copyright \u00a9 Norvane";

class TFormAboutNorvane : public ui::TForm {
    Q_OBJECT

public:
    TFormAboutNorvane(vcl::TComponent* AOwner, const std::string& ProgramText, const std::string& SubtitleText,
                      const std::string& VersionText, const std::string& NoticeText, const std::string& FhGText);
    ~TFormAboutNorvane() override;

    virtual void LayoutLabel(QLabel* Control);
    virtual std::string GetProgramText() const;
    virtual std::string GetSubtitleText() const;
    virtual std::string GetVersionText() const;
    virtual std::string GetNoticeText() const;
    virtual std::string GetFhGText() const;
    virtual void SetProgramText(const std::string& Value);
    virtual void SetSubtitleText(const std::string& Value);
    virtual void SetVersionText(const std::string& Value);
    virtual void SetNoticeText(const std::string& Value);
    virtual void SetFhGText(const std::string& Value);

    TNVButton* Credits() const;

public slots:
    void pbCreditsClick();
    void pbEmailClick();
    void pbHomepageClick();
    void NVButton4Click();

protected:
    void Activate() override;

private:
    void FormCreate();
    void FormActivate();
    void SetLabel(QLabel* Label, const std::string& Value);

    std::unique_ptr<Ui::FormAboutNorvane> FUi;
};

// The link the credits picture opens for a stored "homepage" value: the value
// when it is an http, https or mailto address of at most kMaxCreditsLink
// characters, else the maker's page.
std::string CreditsLink(const std::string& Stored);

}  // namespace nv
