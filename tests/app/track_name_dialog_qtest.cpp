// The track-name editor and its string helpers: the name table, case changed
// per character in UTF-8, Enter and OK keeping the edit, Escape and Cancel
// restoring it; and the picture button's one-pixel press.
#include "app/nv_button.h"
#include "app/string_functions.h"
#include "app/track_name_editor.h"
#include "tests/ui/qt_testing.h"

#include <QTest>

using nvtest::WhileModal;

// Qt test object whose private slots QTest runs in order; each slot with a _data partner runs once
// per row added there, reading that row through QFETCH.
class TestTrackNameDialog : public QObject {
    Q_OBJECT

    // Shows the editor filled with `initial`, lets `edit` act on it while it
    // is up, and returns the confirmed name.
    static std::string Edit(nv::TFormEdit& form, const std::string& initial,
                            const std::function<void(nv::TNVEdit*)>& edit)
    {
        // Set before ShowModal, so the editor already holds this text when the dialog comes up.
        form.SetText(initial);
        // Becomes true only once ShowModal has returned, so it tells whether the dialog really
        // closed.
        bool closed = false;
        // The first function blocks inside ShowModal; the second acts on the editor while the
        // dialog is up.
        const bool ran = WhileModal(
            [&] {
                form.ShowModal();
                closed = true;
            },
            [&](QWidget*) { edit(form.Edit()); });
        // If the helper did not run, ShowModal never returned, or the form is still visible, this
        // text matches no expected name. The comparison then fails instead of reading a name from
        // an open form.
        if (!ran || !closed || form.isVisible()) return "<still open>";
        // The extension is passed in capitals here and in lower case in trackNames, and both give
        // .WAV.
        return form.GetTrackName("WAV");
    }

    static void SelectAllAndType(nv::TNVEdit* edit, const QString& text)
    {
        // Focus comes first: entering the edit is what takes its current text as the one Escape
        // restores.
        edit->setFocus();
        // Selecting all makes the first typed character replace the whole text.
        edit->selectAll();
        // Each character goes as its own key event carrying only text and no key code, so letters
        // such as ö reach the editor as typed characters.
        for (const QChar c : text) QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }

private slots:
    void trackNames_data()
    {
        // The rows fit one rule. Split at the last dot, keep the part before it if the part after
        // equals the extension (ignoring case), otherwise keep the whole text, then capitalize and
        // add .WAV. For example "x." has an empty part after its dot, so it becomes X. plus .WAV,
        // that is X..WAV.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");
        // clang-format off
        QTest::newRow("own extension") << "Track01.wav" << "TRACK01.WAV";
        QTest::newRow("no extension") << "song" << "SONG.WAV";
        QTest::newRow("other extension") << "song.mp3" << "SONG.MP3.WAV";
        QTest::newRow("two dots") << "a.b.wav" << "A.B.WAV";
        // With no dot the whole text is the part after the dot, so "wav" matches the extension and
        // leaves an empty name before it.
        QTest::newRow("only the extension, no dot") << "wav" << ".WAV";
        QTest::newRow("empty") << "" << ".WAV";
        QTest::newRow("ends in a dot") << "x." << "X..WAV";
        QTest::newRow("dot and extension") << ".WAV" << ".WAV";
        QTest::newRow("Swedish letters") << "Smörgås" << "SMÖRGÅS.WAV";
        QTest::newRow("ä too") << "Ärlig väg" << "ÄRLIG VÄG.WAV";
        // Only ASCII letters and the three Swedish letters change case; other accented letters and
        // other scripts keep their form.
        QTest::newRow("other accents stay") << "café" << "CAFé.WAV";
        QTest::newRow("other scripts stay whole") << "中文 ÿ Ω" << "中文 ÿ Ω.WAV";
        // clang-format on
    }

    void trackNames()
    {
        QFETCH(QString, text);
        QFETCH(QString, name);
        // No dialog is shown; the name comes from the set text alone.
        nv::TFormEdit form(nullptr);
        form.SetText(text.toStdString());
        QCOMPARE(QString::fromStdString(form.GetTrackName("wav")), name);
    }

    void splitAtLastDot_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        // clang-format off
        QTest::newRow("one dot") << "song.wav" << "song" << "wav";
        QTest::newRow("last of several") << "a.b.c" << "a.b" << "c";
        QTest::newRow("no dot") << "song" << "" << "song";
        QTest::newRow("leading dot") << ".WAV" << "" << "WAV";
        QTest::newRow("trailing dot") << "x." << "x" << "";
        QTest::newRow("empty") << "" << "" << "";
        // clang-format on
    }

    void splitAtLastDot()
    {
        QFETCH(QString, text);
        QFETCH(QString, before);
        QFETCH(QString, after);
        // Both outputs start as junk, so each row proves both are written, even for empty text or
        // no dot.
        std::string afterDot = "junk", beforeDot = "junk";
        // The part after the dot is the first output, the part before it the second.
        nv::SplitAtLastDot(text.toStdString(), afterDot, beforeDot);
        QCOMPARE(QString::fromStdString(beforeDot), before);
        QCOMPARE(QString::fromStdString(afterDot), after);
    }

    // Byte by byte in the old code page would turn the lead bytes of other
    // characters (E4, E5, F6) into other bytes; per character they stay.
    void upperCaseTextIsPerCharacter_data()
    {
        // Raw bytes rather than QString, so malformed sequences reach UpperCaseText unchanged.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("upper");
        // clang-format off
        QTest::newRow("ascii") << QByteArray("abc XYZ 09") << QByteArray("ABC XYZ 09");
        QTest::newRow("å ä ö") << QByteArray("\xC3\xA5\xC3\xA4\xC3\xB6") << QByteArray("\xC3\x85\xC3\x84\xC3\x96");
        QTest::newRow("é stays") << QByteArray("\xC3\xA9") << QByteArray("\xC3\xA9");
        QTest::newRow("CJK lead byte E4") << QByteArray("\xE4\xB8\xAD") << QByteArray("\xE4\xB8\xAD");
        QTest::newRow("lead byte E5") << QByteArray("\xE5\x9B\xBD") << QByteArray("\xE5\x9B\xBD");
        QTest::newRow("4-byte F0") << QByteArray("\xF0\x9F\x8E\xB5" "a") << QByteArray("\xF0\x9F\x8E\xB5" "A");
        // A lead byte with no continuation byte is kept as it is and does not stop the next ASCII
        // letter from being capitalized.
        QTest::newRow("lone C3 before a letter") << QByteArray("\xC3" "a") << QByteArray("\xC3" "A");
        QTest::newRow("lone C3 at the end") << QByteArray("a\xC3") << QByteArray("A\xC3");
        // A single byte that is not valid UTF-8 on its own stays unchanged, like the lone lead
        // bytes above.
        QTest::newRow("old code page byte stays") << QByteArray("\xE5") << QByteArray("\xE5");
        // clang-format on
    }

    void upperCaseTextIsPerCharacter()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, upper);
        QCOMPARE(QByteArray::fromStdString(nv::UpperCaseText(text.toStdString())), upper);
    }

    void enterAndOkKeepTheEdit_data()
    {
        QTest::addColumn<bool>("byEnter");
        QTest::newRow("Enter") << true;
        QTest::newRow("OK") << false;
    }

    void enterAndOkKeepTheEdit()
    {
        QFETCH(bool, byEnter);
        nv::TFormEdit form(nullptr);
        const std::string name = Edit(form, "Track01.wav", [&](nv::TNVEdit* edit) {
            SelectAllAndType(edit, "song");
            // The click lands at (5,5), inside the button; either way the dialog must close with
            // the typed text kept and capitalized.
            if (byEnter)
                QTest::keyClick(edit, Qt::Key_Return);
            else
                QTest::mouseClick(form.findChild<nv::TNVButton*>("pbOK"), Qt::LeftButton, {}, QPoint(5, 5));
        });
        QCOMPARE(QString::fromStdString(name), QString("SONG.WAV"));
    }

    // Typed letters appear in capitals at once.
    void typedLettersAppearInCapitals()
    {
        nv::TFormEdit form(nullptr);
        QString shown;
        // The returned name is ignored; what matters is the editor's text while the dialog is up,
        // and Close ends the modal loop so Edit can return.
        Edit(form, "", [&](nv::TNVEdit* edit) {
            SelectAllAndType(edit, QString::fromUtf8("smörgås"));
            // Read before Close, while the editor still shows what the typing produced.
            shown = edit->text();
            form.Close();
        });
        QCOMPARE(shown, QString::fromUtf8("SMÖRGÅS"));
    }

    void escapeAndCancelRestore_data()
    {
        QTest::addColumn<bool>("byEscape");
        QTest::newRow("Escape") << true;
        QTest::newRow("Cancel") << false;
    }

    void escapeAndCancelRestore()
    {
        QFETCH(bool, byEscape);
        nv::TFormEdit form(nullptr);
        const std::string name = Edit(form, "Track01.wav", [&](nv::TNVEdit* edit) {
            SelectAllAndType(edit, "other");
            // Whichever way the dialog closes, the typed text is dropped and the text held from
            // entering the edit comes back.
            if (byEscape)
                QTest::keyClick(edit, Qt::Key_Escape);
            else
                QTest::mouseClick(form.findChild<nv::TNVButton*>("pbCancel"), Qt::LeftButton, {}, QPoint(5, 5));
        });
        QCOMPARE(QString::fromStdString(name), QString("TRACK01.WAV"));
        QCOMPARE(QString::fromStdString(form.GetText()), QString("TRACK01.WAV"));  // written back in capitals
    }

    // Entering the edit takes its text as the one to restore.
    void enteringTheEditKeepsItsTextForEscape()
    {
        nv::TFormEdit form(nullptr);
        const std::string name = Edit(form, "first", [&](nv::TNVEdit* edit) {
            // Leaving the edit first makes the next setFocus count as entering it again.
            edit->clearFocus();
            // Changed while unfocused, so this is the text the new entry takes.
            edit->setText("second");
            edit->setFocus();  // enter
            SelectAllAndType(edit, "third");
            QTest::keyClick(edit, Qt::Key_Escape);
        });
        // Escape goes back to the text held at the last entry, second, not to the dialog's
        // starting text, first.
        QCOMPARE(QString::fromStdString(name), QString("SECOND.WAV"));
    }

    void helpButtonIsHidden()
    {
        nv::TFormEdit form(nullptr);
        // Shown and exposed first, since a child of a hidden window never reports visible; the OK
        // check shows the visibility test can pass.
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(!form.findChild<nv::TNVButton*>("pbHelp")->isVisible());
        QVERIFY(form.findChild<nv::TNVButton*>("pbOK")->isVisible());
    }

    void pictureButtonMovesOnePixelWhilePressed_data()
    {
        QTest::addColumn<int>("button");
        QTest::newRow("left") << int(Qt::LeftButton);
        QTest::newRow("right") << int(Qt::RightButton);
    }

    void pictureButtonMovesOnePixelWhilePressed()
    {
        QFETCH(int, button);
        QWidget window;
        window.resize(200, 100);
        nv::TNVButton picture(&window);
        picture.setGeometry(20, 30, 50, 20);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Pressing with either button shifts the button one pixel right and down, from (20,30) to
        // (21,31); releasing moves it back.
        QTest::mousePress(&picture, Qt::MouseButton(button), {}, QPoint(5, 5));
        QCOMPARE(picture.pos(), QPoint(21, 31));
        QTest::mouseRelease(&picture, Qt::MouseButton(button), {}, QPoint(5, 5));
        QCOMPARE(picture.pos(), QPoint(20, 30));
    }

    // A layout that assigns its own mouse handlers replaces the press.
    void assignedMouseHandlersReplaceThePress()
    {
        QWidget window;
        nv::TNVButton picture(&window);
        picture.setGeometry(20, 30, 50, 20);
        int downs = 0;
        // With OnMouseDown assigned, the press runs this handler once and the button does not
        // move.
        picture.OnMouseDown = [&](QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) { ++downs; };
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mousePress(&picture, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(picture.pos(), QPoint(20, 30));
        QCOMPARE(downs, 1);
        QTest::mouseRelease(&picture, Qt::LeftButton, {}, QPoint(5, 5));
        // The release still takes one pixel off (20,30) in each direction, ending at (19,29).
        QCOMPARE(picture.pos(), QPoint(19, 29));  // the kept mouse-up still moves back
    }
};

// QTEST_MAIN creates the Qt application and runs every private slot; the moc include supplies the
// meta-object code Q_OBJECT needs for a class defined in a .cpp file.
QTEST_MAIN(TestTrackNameDialog)
#include "track_name_dialog_qtest.moc"
