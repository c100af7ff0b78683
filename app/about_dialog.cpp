/*
 * Builds the about box from its generated layout. The constructor paints the background and button
 * faces, fills the five labels through their setters, and then reads the credits key to set up the
 * credits picture. Each text setter goes through SetLabel, which sets the text and stretches the
 * label across the background picture; activation repeats that layout for all five labels. The
 * credits picture and the mail and home-page buttons hand a link to OpenLink, and the close button
 * closes the form.
 */
#include "app/about_dialog.h"

#include "app/dialog_pictures.h"
#include "app/internet_links.h"
#include "app/nv_button.h"
#include "app/nv_registry.h"
#include "app/resources/artwork.h"
#include "ui_about.h"

namespace nv {

namespace {

// A text value of the credits key, or Default.
std::string ReadCredits(const std::string& Name, const std::string& Default)
{
    vcl::Variant value;
    RegReadValue(NVRegistryRoot, kCreditsKey, Name, vcl::Variant(Default), value);
    return value.AsString();
}

}  // namespace

TFormAboutNorvane::TFormAboutNorvane(vcl::TComponent* AOwner, const std::string& ProgramText,
                                     const std::string& SubtitleText, const std::string& VersionText,
                                     const std::string& NoticeText, const std::string& FhGText)
    : ui::TForm(AOwner), FUi(std::make_unique<Ui::FormAboutNorvane>())
{
    FUi->setupUi(this);
    SetPosition(ui::poScreenCenter);
    SetDialogFont(this);
    FUi->Image->SetStretch(true);
    // The background is drawn at the image's size after setupUi, so it matches the layout's
    // geometry; stretching keeps it filling the control.
    FUi->Image->SetPicture(art::AboutBackground(FUi->Image->size()));
    FUi->pbCredits->SetCenter(true);
    SetButtonPicture(FUi->pbEmail, "E-mail");
    SetButtonPicture(FUi->pbHomepage, "Homepage");
    SetButtonPicture(FUi->NVButton4, "Close");
    // The labels are filled only after the image has its geometry, since LayoutLabel measures the
    // image.
    SetProgramText(ProgramText);
    SetSubtitleText(SubtitleText);
    SetVersionText(VersionText);
    SetNoticeText(NoticeText);
    SetFhGText(FhGText);
    // FormCreate runs last, when the credits button already exists and is centred.
    FormCreate();
}

TFormAboutNorvane::~TFormAboutNorvane() = default;

TNVButton* TFormAboutNorvane::Credits() const { return FUi->pbCredits; }

void TFormAboutNorvane::LayoutLabel(QLabel* Control)
{
    const QRect picture = FUi->Image->geometry();
    // The label keeps its own top and height and spans the picture with a 2-pixel margin on each
    // side: for a picture at x 10 that is 300 wide, the label goes to x 12 and is 296 wide.
    Control->setGeometry(picture.left() + 2, Control->y(), picture.width() - 4, Control->height());
}

void TFormAboutNorvane::SetLabel(QLabel* Label, const std::string& Value)
{
    Label->setText(QString::fromStdString(Value));
    LayoutLabel(Label);
}

std::string TFormAboutNorvane::GetProgramText() const { return FUi->lblProgram->text().toStdString(); }
std::string TFormAboutNorvane::GetSubtitleText() const { return FUi->lblEdition->text().toStdString(); }
std::string TFormAboutNorvane::GetVersionText() const { return FUi->lblVersion->text().toStdString(); }
std::string TFormAboutNorvane::GetNoticeText() const { return FUi->lblCopyright->text().toStdString(); }
std::string TFormAboutNorvane::GetFhGText() const { return FUi->lblFhGText->text().toStdString(); }

void TFormAboutNorvane::SetProgramText(const std::string& Value) { SetLabel(FUi->lblProgram, Value); }
void TFormAboutNorvane::SetSubtitleText(const std::string& Value) { SetLabel(FUi->lblEdition, Value); }
void TFormAboutNorvane::SetVersionText(const std::string& Value) { SetLabel(FUi->lblVersion, Value); }
void TFormAboutNorvane::SetNoticeText(const std::string& Value) { SetLabel(FUi->lblCopyright, Value); }

void TFormAboutNorvane::SetFhGText(const std::string& Value)
{
    // The wrapped text stays in its two-line box.
    const int height = FUi->lblFhGText->height();
    SetLabel(FUi->lblFhGText, Value);
    // The width comes from the layout just done; the height is the one read before the text
    // changed.
    FUi->lblFhGText->resize(FUi->lblFhGText->width(), height);
}

void TFormAboutNorvane::FormCreate()
{
    // Any exception from the registry read or the picture load is swallowed, and the button keeps
    // whatever enabled state it had reached.
    try {
        const std::string logo = ReadCredits("logo", "norvane.bmp");
        // An empty stored value disables the credits picture. The default name is passed for a
        // value the key lacks.
        if (logo.empty()) {
            FUi->pbCredits->setEnabled(false);
            return;
        }
        FUi->pbCredits->setEnabled(true);
        // A bare name is looked up in the current folder; a picture that
        // cannot be read leaves the button without one.
        FUi->pbCredits->LoadPicture(logo);
    } catch (...) {
    }
}

void TFormAboutNorvane::Activate() { FormActivate(); }

void TFormAboutNorvane::FormActivate()
{
    // Activation centres all five labels again against the picture's current geometry.
    for (QLabel* label : {FUi->lblProgram, FUi->lblEdition, FUi->lblVersion, FUi->lblCopyright, FUi->lblFhGText})
        LayoutLabel(label);
}

std::string CreditsLink(const std::string& Stored)
{
    if (Stored.size() > kMaxCreditsLink || !IsWebOrMailLink(Stored)) return kMakerHomepage;
    return Stored;
}

void TFormAboutNorvane::pbCreditsClick()
{
    std::string link;
    // A registry read that throws falls back to the maker's page, so every click opens some link.
    try {
        link = CreditsLink(ReadCredits("homepage", kMakerHomepage));
    } catch (...) {
        link = kMakerHomepage;
    }
    OpenLink(link);
}

void TFormAboutNorvane::pbEmailClick() { OpenLink(kMakerSupportMail); }

void TFormAboutNorvane::pbHomepageClick() { OpenLink(kMakerHomepage); }

void TFormAboutNorvane::NVButton4Click() { Close(); }

}  // namespace nv
