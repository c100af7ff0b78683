// The program's pictures, painted in code: button faces, window backgrounds,
// the transport buttons, slider and radio pictures of the recorder window,
// and the credits logo of the about box.
#pragma once

#include <QPixmap>
#include <QString>

namespace nv::art {

// A push-button face with its caption in lime on a dark key cap. With
// WhiteOutside the corners outside the cap are white (drawn transparent by
// buttons that make white transparent), otherwise transparent.
QPixmap ButtonFace(const QString& Caption, QSize Size, bool WhiteOutside = false);

// Backgrounds.
QPixmap SteelBackground(QSize Size);  // brushed light steel: dialogs with dark text
QPixmap InsetBackground(QSize Size);  // a darker plate for a group of controls
QPixmap AboutBackground(QSize Size);  // deep blue-black with a sound wave, for lime text

// The recorder window's transport pictures.
enum class Transport { Eject, Next, Play, Previous, Record, Pause, Stop };
QPixmap TransportButton(Transport Kind, QSize Size);
QPixmap SliderThumb(QSize Size);
QPixmap SliderTrack(QSize Size);
// Two glyphs side by side: off, then on.
QPixmap RadioGlyphs(QSize GlyphSize);

// The credits picture: the maker's name on a dark band.
QPixmap CreditsLogo(QSize Size);

}  // namespace nv::art
