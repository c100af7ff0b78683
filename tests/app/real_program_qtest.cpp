// The real program, started as a new user would on a virtual display with the
// project's file sound card: the window opens, F12 and F10 record a track
// from the capture file, the track holds the source (then the silence the
// unpaced file device gives past its end), SIGTERM closes it with the
// settings and the trace saved; and a whole session of a new user, from the
// choice of a folder to playing and stepping through the tracks, closing and
// starting again; and a burst of F12 from the X server, each press given its
// track. Without a display, the program says so in
// one line that names xvfb-run.
#include "tests/support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string ReadAll(const QString& path)
{
    std::ifstream in(path.toStdString(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// QtTest's own limit per test function, as long as the one the tests are
// given (a session on a virtual display takes minutes on a loaded machine).
const bool kFunctionTimeout = qputenv("QTEST_FUNCTION_TIMEOUT", "600000");

const QString kProgram = QString::fromStdString(nv::testing::TestBinaryDir() + "/../app/NorvaneAudioRecorder");
const QString kSource = QString::fromStdString(nv::testing::TestSourceDir() + "/..");

QString Quote(const QString& text) { return "'" + QString(text).replace("'", "'\\''") + "'"; }

// Runs a shell command through popen (a spawn: no fork of this process, which
// a thread sanitizer refuses); its exit status and what it printed.
int Run(const QString& command, QString* output = nullptr)
{
    FILE* pipe = ::popen((command + " 2>&1").toLocal8Bit().constData(), "r");
    if (!pipe) return -1;
    QByteArray text;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        text.append(buffer, static_cast<qsizetype>(n));
    const int status = ::pclose(pipe);
    if (output) *output = QString::fromLocal8Bit(text);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// xvfb-run's own search for a free display (-a) starts at :99 in every run,
// and two runs that look at once may both take it: the later server fails and
// its program talks to the earlier one's until that ends. Each test process
// starts its search at a display of its own, from its process number.
//
// The server keeps running as it is when its last client goes (-noreset): a
// server resetting then refuses connections for a moment, and a script that
// starts the program again at once (the second run of a session) would find
// no display.
QString XvfbRun()
{
    return QString("env -u QT_QPA_PLATFORM xvfb-run -a -n %1 -s '-screen 0 800x600x24 -noreset' ")
        .arg(100 + ::getpid() % 20000);
}

}  // namespace

class TestRealProgram : public QObject {
    Q_OBJECT

private slots:
    void withoutADisplayItNamesXvfbRun()
    {
        QString said;
        QCOMPARE(Run("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + Quote(kProgram), &said), 1);
        QCOMPARE(said.count('\n'), 1);
        QVERIFY2(said.contains("xvfb-run"), qPrintable(said));
    }

    void recordsATrackOnXvfbWithTheFileSoundCard()
    {
        for (const char* tool : {"xvfb-run", "xdotool", "import", "sox"})
            if (QStandardPaths::findExecutable(tool).isEmpty()) QSKIP(qPrintable(QString(tool) + " is not installed"));
        QTemporaryDir folder;
        const QString dir = folder.path();
        QCOMPARE(Run("sox -n -r 44100 -c 2 -b 16 -e signed -t raw " + Quote(dir + "/capture.raw") +
                     " synth 2 sine 440 sine 660 vol 0.5"),
                 0);
        QString said;
        const int status =
            Run(XvfbRun() + Quote(kSource + "/tests/app/real_program_on_xvfb.sh") + " " + Quote(kProgram) + " " +
                    Quote(kSource + "/scripts/alsa-file-sound-card.conf") + " " + Quote(dir),
                &said);
        QVERIFY2(status == 0, qPrintable(said));

        // The track as sox reads it: the source, then silence.
        QCOMPARE(Run("sox " + Quote(dir + "/Track01.wav") + " -t raw " + Quote(dir + "/track.raw")), 0);
        const std::string source = ReadAll(dir + "/capture.raw");
        const std::string track = ReadAll(dir + "/track.raw");
        QVERIFY(track.size() > source.size());
        QVERIFY(track.compare(0, source.size(), source) == 0);
        QVERIFY(std::all_of(track.begin() + source.size(), track.end(), [](char c) { return c == 0; }));

        // Closed by SIGTERM as by its close box: settings and trace saved.
        QVERIFY(ReadAll(dir + "/config/norvane/registry.reg").find("\"GridColor\"") != std::string::npos);
        QVERIFY(ReadAll(dir + "/norvane_audio_recorer.log").find("Write\t") != std::string::npos);
        QVERIFY(QFile::exists(dir + "/shot-1-idle.png"));
        if (const QByteArray shots = qgetenv("NV_DIALOG_SHOTS"); !shots.isEmpty())
            for (const QString& name : QDir(dir).entryList({"shot-*.png"}))
                QFile::copy(dir + "/" + name, QString::fromLocal8Bit(shots) + "/real-" + name);
    }

    // F12 pressed 30 times 20 ms apart through the X server while the
    // capture device is fed in real time, then F10 (see the script): every
    // press has its track, each whole for sndfile-info and sox, no box, and
    // the window stopped.
    void aBurstOfF12OnXvfbGivesEveryPressItsTrack()
    {
        for (const char* tool : {"xvfb-run", "xdotool", "sox", "sndfile-info", "python3"})
            if (QStandardPaths::findExecutable(tool).isEmpty()) QSKIP(qPrintable(QString(tool) + " is not installed"));
        QTemporaryDir folder;
        const QString dir = folder.path();
        const int presses = 30;
        QString said;
        const int status = Run(XvfbRun() + Quote(kSource + "/tests/app/key_burst_on_xvfb.sh") + " " + Quote(kProgram) +
                                   " " + Quote(kSource + "/scripts/alsa-file-sound-card.conf") + " " + Quote(dir) +
                                   " " + QString::number(presses),
                               &said);
        QVERIFY2(status == 0, qPrintable(said));
        for (int track = 1; track <= presses + 1; ++track) {
            const QString path = dir + QString("/Track%1.wav").arg(track, 2, 10, QChar('0'));
            QString info;
            QCOMPARE(Run("sndfile-info " + Quote(path), &info), 0);
            QVERIFY2(!info.contains("***") && info.contains("\nFrames      : "), qPrintable(info));
            QString samples;
            QCOMPARE(Run("sox --i -s " + Quote(path), &samples), 0);
            QVERIFY2(samples.trimmed().toLongLong() > 0, qPrintable(path));
        }
    }

    // A new user's session (see the script): the tracks go into the folder
    // chosen, hold the source, and play back exactly as sox decodes them;
    // the second start shows the folder, and the settings and both runs'
    // traces are as the window left them.
    void aNewUsersSessionOnXvfb()
    {
        for (const char* tool : {"xvfb-run", "xdotool", "import", "sox", "md5sum"})
            if (QStandardPaths::findExecutable(tool).isEmpty()) QSKIP(qPrintable(QString(tool) + " is not installed"));
        QTemporaryDir folder;
        const QString dir = folder.path(), album = dir + "/album";
        QCOMPARE(Run("sox -n -r 44100 -c 2 -b 16 -e signed -t raw " + Quote(dir + "/capture.raw") +
                     " synth 1 sine 440 sine 660 vol 0.5"),
                 0);
        QString said;
        const int status =
            Run(XvfbRun() + Quote(kSource + "/tests/app/new_user_session_on_xvfb.sh") + " " + Quote(kProgram) + " " +
                    Quote(kSource + "/scripts/alsa-file-sound-card.conf") + " " + Quote(dir),
                &said);
        if (const QByteArray shots = qgetenv("NV_DIALOG_SHOTS"); !shots.isEmpty())
            for (const QString& name : QDir(dir).entryList({"shot-*.png"}))
                QFile::copy(dir + "/" + name, QString::fromLocal8Bit(shots) + "/session-" + name);
        QVERIFY2(status == 0, qPrintable(said + ReadAll(dir + "/program.log").c_str()));

        // Three tracks in the folder chosen, the second renamed; each is the
        // source, then the silence the unpaced file device gives past its end.
        QCOMPARE(QDir(album).entryList(QDir::Files), QStringList({"MYSONG.WAV", "Track01.wav", "Track03.wav"}));
        QCOMPARE(QDir(dir).entryList({"*.wav", "*.WAV"}), QStringList());
        // The tracks may be large (the device is unpaced): they are compared
        // as they stream out of sox.
        const QString source = dir + "/capture.raw";
        const qint64 head = QFileInfo(source).size();
        const QString tail = " | tail -c +" + QString::number(head + 1);
        for (const char* name : {"Track01.wav", "MYSONG.WAV", "Track03.wav"}) {
            const QString decoded = "sox " + Quote(album + "/" + name) + " -t raw -";
            QVERIFY2(Run(decoded + " | cmp -n " + QString::number(head) + " " + Quote(source) + " -") == 0, name);
            QString rest;
            QCOMPARE(Run(decoded + tail + " | wc -c", &rest), 0);
            QVERIFY2(rest.trimmed().toLongLong() > 0, name);
            QCOMPARE(Run(decoded + tail + " | tr -d '\\0' | wc -c", &rest), 0);
            QVERIFY2(rest.trimmed() == "0", name);
        }

        // Each Play gave the sound card the row selected, whole, as sox
        // decodes it: the renamed row, then Next, Next past the last row and
        // Previous past the first.
        const char* played[] = {"MYSONG.WAV", "Track03.wav", "Track01.wav", "Track03.wav"};
        for (int n = 1; n <= 4; ++n) {
            const QStringList lines = QString::fromStdString(ReadAll(dir + QString("/play-%1.txt").arg(n))).split('\n');
            QVERIFY2(lines.size() >= 3, qPrintable(QString("play %1").arg(n)));
            QCOMPARE(lines[0], QString(played[n - 1]));
            QString sum;
            QCOMPARE(Run("sox " + Quote(album + "/" + lines[0]) + " -t raw - | md5sum", &sum), 0);
            QCOMPARE(lines[1], sum.section(' ', 0, 0));
            QCOMPARE(lines[2], QString("0"));  // nothing but silence after it
        }

        // The settings as the first run left them, the folder chosen among
        // them, and each run's trace (lines ended as on its home system)
        // written when it ended.
        const std::string settings = ReadAll(dir + "/config/norvane/registry.reg");
        for (const std::string& value :
             {"\"Path\"=\"" + album.toStdString() + "\"", std::string("\"NoiseGate\"=dword:00000019"),
              std::string("\"WhideGate\"=dword:00000008"), std::string("\"MinSec\"=dword:00000007"),
              std::string("\"MaxMinSec\"=dword:000000b4"), std::string("\"Input\"=dword:00000000"),
              std::string("\"Output\"=dword:00000000"), std::string("\"AutoSplit\"=dword:00000000"),
              std::string("\"GridColor\"=dword:0000ff00"), std::string("\"GridBackGroundColor\"=dword:00000000")})
            QVERIFY2(settings.find(value) != std::string::npos, value.c_str());
        const std::string key = "SOFTWARE\\Norvane\\Norvane Audio Recorder\\";
        const std::string first = ReadAll(dir + "/log-1.txt"), second = ReadAll(dir + "/log-2.txt");
        QVERIFY(first.find("Read\t" + key + "Path\t" + dir.toStdString() + "\r\n") != std::string::npos);
        QVERIFY(first.find("Write\t" + key + "Path\t" + album.toStdString() + "\r\n") != std::string::npos);
        QVERIFY(second.find("Read\t" + key + "Path\t" + album.toStdString() + "\r\n") != std::string::npos);
        QVERIFY(second.find("Write\t" + key + "GridBackGroundColor\t0\r\n") != std::string::npos);
    }
};

QTEST_GUILESS_MAIN(TestRealProgram)
#include "real_program_qtest.moc"
