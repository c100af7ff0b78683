// The output-folder dialog: the path edit and the directory list kept in
// step, SetPath, OK, Cancel and the close box, Create folder (nested, odd
// names, failures), the "Path" setting and the Help button.
#include "app/audio_graphics.h"
#include "app/nv_registry.h"
#include "app/output_destination.h"
#include "pack/bitmap_button.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/vcl_testing.h"
#include "tests/ui/qt_testing.h"
#include "ui/directory_list.h"
#include "ui/help.h"
#include "vcl/exception.h"

#include <QLineEdit>
#include <QTest>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

using nvtest::TemporaryCurrentFolder;
using nvtest::WhileModal;
namespace fs = std::filesystem;

namespace {

// Filesystem checks as an ordinary user for the object's span, also when
// the tests run as root (the file-system user id is per thread).
class AsOrdinaryUser {
public:
    // When the effective user is root, the constructor switches the file-system user id to 65534
    // and keeps the old id that setfsuid returns. Otherwise it stores -1 so the destructor changes
    // nothing. Without the switch, root would pass the permission check on the read-only folder.
    AsOrdinaryUser() : previous_(::geteuid() == 0 ? ::setfsuid(65534) : -1) {}
    ~AsOrdinaryUser()
    {
        if (previous_ >= 0) ::setfsuid(static_cast<uid_t>(previous_));
    }

private:
    // Holds the file-system user id to restore, or -1 when no switch was made. The destructor
    // restores it only when it is zero or more.
    int previous_;
};

}  // namespace

class TestOutputFolderDialog : public QObject {
    Q_OBJECT

    std::unique_ptr<nv::TFormAudioGraphics> graphics;
    // Each test gets a new sandbox from init, and cleanup drops it, so settings written in one
    // test never reach the next. saveAndLoadThePath reads its file back directly.
    std::unique_ptr<nv::testing::RegistrySandbox> registry;

    // Finds the bitmap button by its object name and clicks it with the left button, 10 pixels in
    // from its top left corner.
    static void Click(nv::TFormOutputDestination& form, const char* name)
    {
        QTest::mouseClick(form.findChild<pack::TMMBitmapButton*>(name), Qt::LeftButton, {}, QPoint(10, 10));
    }
    // Focuses the path edit and selects all of its text first, so the typed keys replace the whole
    // path instead of adding to it.
    static void Type(nv::TFormOutputDestination& form, const QString& text)
    {
        QLineEdit* edit = form.PathEdit();
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }

private slots:
    // One graphics form exists for the whole test case. It is created before the first test and
    // destroyed after the last, and every dialog below is built while it exists.
    void initTestCase() { graphics = std::make_unique<nv::TFormAudioGraphics>(nullptr); }
    void cleanupTestCase() { graphics.reset(); }
    void init() { registry = std::make_unique<nv::testing::RegistrySandbox>(); }
    // Closes any help window that the Help test opened before the registry sandbox goes, so no
    // window is left for the next test.
    void cleanup()
    {
        ui::CloseHelpWindow();
        registry.reset();
    }

    // A new dialog takes the process's current folder for both the edit and the list. Nothing
    // counts as accepted before Execute runs.
    void startsInTheCurrentFolder()
    {
        TemporaryCurrentFolder here;
        nv::TFormOutputDestination form(nullptr);
        QCOMPARE(form.GetPath(), here.Path());
        QCOMPARE(form.DirectoryList()->Directory(), here.Path());
        QCOMPARE(form.GetAccepted(), false);
    }

    void setPathMovesTheList()
    {
        TemporaryCurrentFolder here;
        fs::create_directories(here / "Rec");
        nv::TFormOutputDestination form(nullptr);
        // The trailing slash is passed on purpose. The list and the edit both report the folder
        // without it, and the process's current folder follows the list there.
        form.SetPath(here / "Rec/");
        QCOMPARE(form.DirectoryList()->Directory(), here / "Rec");
        QCOMPARE(form.GetPath(), here / "Rec");  // as the system reports it
        QCOMPARE(TemporaryCurrentFolder::CurrentFolder(), here / "Rec");
    }

    // The list's own folder written otherwise: nothing moves and the edit
    // keeps the text as passed.
    void setPathWithTheListsFolderKeepsTheText()
    {
        TemporaryCurrentFolder here;
        fs::create_directories(here / "a");
        nv::TFormOutputDestination form(nullptr);
        // here / "a/../." names the same folder as here. The list therefore stays put, and GetPath
        // returns this spelling unchanged.
        const std::string otherSpelling = here / "a/../.";
        form.SetPath(otherSpelling);
        QCOMPARE(form.GetPath(), otherSpelling);
        QCOMPARE(form.DirectoryList()->Directory(), here.Path());
    }

    void setPathToAMissingFolderRaisesAndKeepsTheText()
    {
        TemporaryCurrentFolder here;
        nv::TFormOutputDestination form(nullptr);
        // For a folder that does not exist, SetPath raises EInOutError after the text is already
        // in the edit. The list stays in the current folder.
        QVERIFY_THROWS_EXCEPTION(vcl::EInOutError, form.SetPath(here / "missing"));
        QCOMPARE(form.GetPath(), here / "missing");
        QCOMPARE(form.DirectoryList()->Directory(), here.Path());
    }

    void okWithATypedPath()
    {
        TemporaryCurrentFolder here;
        nv::TFormOutputDestination form(nullptr);
        bool accepted = false;
        // WhileModal runs Execute. While the dialog is modal, the second lambda types a path that
        // does not exist yet and presses OK.
        QVERIFY(WhileModal([&] { accepted = form.Execute(); },
                           [&](QWidget*) {
                               Type(form, QString::fromStdString(here / "not/there/yet"));
                               Click(form, "pbOK");
                           }));
        QVERIFY(accepted);
        QCOMPARE(QString::fromStdString(form.GetPath()), QString::fromStdString(here / "not/there/yet"));
        // OK accepts the typed path as text only. No part of it is created or checked on disk.
        QVERIFY(!fs::exists(here / "not"));  // neither tested nor created
    }

    void cancelAfterBrowsingKeepsTheBrowsedFolder()
    {
        TemporaryCurrentFolder here;
        fs::create_directories(here / "browse/deeper");
        nv::TFormOutputDestination form(nullptr);
        bool accepted = true;
        QVERIFY(WhileModal([&] { accepted = form.Execute(); },
                           [&](QWidget*) {
                               // Moving the list also changes the edit and the process's current
                               // folder, and Cancel afterwards undoes none of it.
                               form.DirectoryList()->SetDirectory(here / "browse/deeper");
                               Click(form, "pbCancel");
                           }));
        QVERIFY(!accepted);
        QCOMPARE(form.GetPath(), here / "browse/deeper");
        QCOMPARE(form.DirectoryList()->Directory(), here / "browse/deeper");
        QCOMPARE(TemporaryCurrentFolder::CurrentFolder(), here / "browse/deeper");
    }

    // The close box returns what the last OK or Cancel set.
    void closeBoxReturnsTheLastChoice()
    {
        TemporaryCurrentFolder here;
        nv::TFormOutputDestination form(nullptr);
        bool result = true;
        // The first close returns false because no OK came before it. After one OK, a later close
        // returns true again.
        QVERIFY(WhileModal([&] { result = form.Execute(); }, [&](QWidget* modal) { modal->close(); }));
        QVERIFY(!result);
        QVERIFY(WhileModal([&] { result = form.Execute(); }, [&](QWidget*) { Click(form, "pbOK"); }));
        QVERIFY(result);
        QVERIFY(WhileModal([&] { result = form.Execute(); }, [&](QWidget* modal) { modal->close(); }));
        QVERIFY(result);
    }

    // Text typed but not used gives way to the list's folder when the dialog
    // becomes active again.
    void activationPutsTheListsFolderBack()
    {
        TemporaryCurrentFolder here;
        nv::TFormOutputDestination form(nullptr);
        // This text is set before Execute runs. It is replaced by the list's folder when the
        // dialog becomes active, so GetPath ends up giving the current folder.
        form.PathEdit()->setText("typed");
        QVERIFY(WhileModal([&] { form.Execute(); }, [&](QWidget*) { form.Close(); }));
        QCOMPARE(form.GetPath(), here.Path());
    }

    void createFolder_data()
    {
        QTest::addColumn<QString>("name");
        // Each row is a folder under the temporary folder. Creation must handle nesting, spaces,
        // quotes, non-ASCII letters and a trailing slash.
        QTest::newRow("nested") << "one/two/three";
        QTest::newRow("spaces") << "My Recordings 2026";
        QTest::newRow("quotes") << "It's \"live\"";
        QTest::newRow("letters") << "Smörgåsbord Ærø ñ 日本";
        QTest::newRow("nested with a trailing slash") << "x/y/";
    }

    void createFolder()
    {
        QFETCH(QString, name);
        TemporaryCurrentFolder here;
        vcl::testing::MessageBoxRecorder boxes;
        nv::TFormOutputDestination form(nullptr);
        const std::string target = here / name.toStdString();
        form.PathEdit()->setText(QString::fromStdString(target));
        Click(form, "pbCreateFolder");
        // No message box means the creation succeeded, and the whole chain of folders must exist
        // afterwards.
        QCOMPARE(boxes.Count(), std::size_t(0));
        QVERIFY(fs::is_directory(target));
        // lexically_normal keeps a trailing separator, so the next line drops it by hand. For
        // example, here/x/y/ becomes here/x/y, and both the list and the edit must show that.
        const std::string deepest = fs::path(target).lexically_normal().string();
        const std::string expected = deepest.back() == '/' ? deepest.substr(0, deepest.size() - 1) : deepest;
        QCOMPARE(form.DirectoryList()->Directory(), expected);
        QCOMPARE(form.GetPath(), expected);
    }

    void createFolderFailures_data()
    {
        QTest::addColumn<QString>("name");  // under the temporary folder; "" for an empty edit
        QTest::addColumn<bool>("locked");   // the parent folder is read-only
        // The rows are an empty target, a single 300-character name, a path below a regular file,
        // and a new folder inside a read-only parent.
        QTest::newRow("empty edit") << "" << false;
        QTest::newRow("300 characters") << QString(300, 'n') << false;
        QTest::newRow("under a file") << "file.txt/sub" << false;
        QTest::newRow("permission denied") << "locked/new" << true;
    }

    void createFolderFailures()
    {
        QFETCH(QString, name);
        QFETCH(bool, locked);
        TemporaryCurrentFolder here;
        // Every row gets the same setup: a regular file for the row below a file, and a folder
        // made read-only for the permission row.
        std::ofstream(here / "file.txt") << "x";
        fs::create_directories(here / "locked");
        ::chmod((here / "locked").c_str(), 0555);
        vcl::testing::MessageBoxRecorder boxes;
        nv::TFormOutputDestination form(nullptr);
        const std::string target = name.isEmpty() ? std::string() : here / name.toStdString();
        form.PathEdit()->setText(QString::fromStdString(target));
        {
            std::unique_ptr<AsOrdinaryUser> user;
            // Only the permission row drops to an ordinary user, and only around the click. The
            // block ends the switch before chmod gives the folder its write bit back.
            if (locked) user = std::make_unique<AsOrdinaryUser>();
            Click(form, "pbCreateFolder");
        }
        ::chmod((here / "locked").c_str(), 0755);
        // Each failure shows exactly one box, with an OK button only, that quotes the target as it
        // was typed. Nothing is created, and the list stays where it was.
        QCOMPARE(boxes.Count(), std::size_t(1));
        QCOMPARE(QString::fromStdString(boxes.Last().text),
                 QString::fromStdString("Unable to create the patj \"" + target + "\"."));
        QCOMPARE(boxes.Last().flags, vcl::MB_OK);
        std::error_code error;
        // The error_code overload keeps exists from throwing on paths it cannot check, such as the
        // 300-character name.
        QVERIFY(!fs::exists(target, error));
        QCOMPARE(form.DirectoryList()->Directory(), here.Path());
    }

    // "Path" missing: the edit keeps its text, and the trace shows the read
    // of that text (the recorder key exists).
    void loadSettingsWithThePathMissing()
    {
        TemporaryCurrentFolder here;
        // Writing another value under the recorder key makes the key exist while Path stays
        // missing.
        nv::RegWriteValue(nv::NVRegistryRoot, nv::kRecorderKey, "NoiseGate", vcl::Variant(25));
        nv::InitializeNVRegistry();
        nv::TFormOutputDestination form(nullptr);
        form.SetIniFileName("kept.ini");
        form.PathEdit()->setText("/typed/before");
        // Loading from another file that has no Path leaves both the edit text and the ini file
        // name as they were.
        form.LoadSettingsFrom("other.ini");
        QCOMPARE(form.GetPath(), std::string("/typed/before"));
        QCOMPARE(form.GetIniFileName(), std::string("kept.ini"));
        QCOMPARE(QString::fromStdString(nv::RegAccessTrace()->Text()),
                 QString("Read\tSOFTWARE\\Norvane\\Norvane Audio Recorder\\Path\t/typed/before\r\n"));
        // Closes the registry opened by InitializeNVRegistry above, within the same test.
        nv::FinalizeNVRegistry();
    }

    // Saved as the text value "Path", then loaded into another dialog, whose
    // list does not move.
    void saveAndLoadThePath()
    {
        TemporaryCurrentFolder here;
        const std::string folder = "/Music/Live \"2026\" Smörgås";
        nv::TFormOutputDestination form(nullptr);
        form.PathEdit()->setText(QString::fromStdString(folder));
        // The settings file must hold Path as a quoted string entry.
        form.SaveSettingsAs("other.ini");
        QVERIFY(registry->ReadFile().find("\"Path\"=\"") != std::string::npos);
        vcl::Variant stored;
        nv::RegReadValue(nv::NVRegistryRoot, nv::kRecorderKey, "Path", vcl::Variant(0), stored);
        QCOMPARE(stored.VarType(), vcl::varInteger);  // a text value, not a number
        // With a string default, the value comes back as the exact folder text, with its quotes
        // and non-ASCII letters intact.
        nv::RegReadValue(nv::NVRegistryRoot, nv::kRecorderKey, "Path", vcl::Variant(std::string("?")), stored);
        QCOMPARE(stored.AsString(), folder);
        nv::TFormOutputDestination second(nullptr);
        // The second dialog takes the saved text into its edit. Its list stays in the current
        // folder, because loading sets only the edit.
        second.LoadSettings();
        QCOMPARE(second.GetPath(), folder);
        QCOMPARE(second.DirectoryList()->Directory(), here.Path());
    }

    // Help opens our help file by its absolute path in the program's folder,
    // not the one in whatever folder the list moved to.
    void helpOpensTheProgramsHelpFile()
    {
        TemporaryCurrentFolder here;
        // A decoy help file with a MainForm anchor sits in the current folder. Help must ignore
        // it, show no box, and open the file from the program's folder.
        std::ofstream(here / "nvlumo.hlp") << "<html><body><a name=\"MainForm\">decoy</a></body></html>";
        vcl::testing::MessageBoxRecorder boxes;
        nv::TFormOutputDestination form(nullptr);
        QVERIFY(WhileModal([&] { form.Execute(); },
                           [&](QWidget*) {
                               Click(form, "pbHelp");
                               form.Close();
                           }));
        QCOMPARE(boxes.Count(), std::size_t(0));
        QVERIFY(ui::HelpWindow());
        QCOMPARE(ui::HelpWindow()->HelpFile(), ui::ProgramFolder() + "nvlumo.hlp");
        QVERIFY(ui::HelpWindow()->HelpFile() != here / "nvlumo.hlp");
    }
};

// QTEST_MAIN creates the application object the widgets need. It then runs each private slot as a
// test, with init and cleanup around each one and the test-case pair around them all.
QTEST_MAIN(TestOutputFolderDialog)
#include "output_folder_dialog_qtest.moc"
