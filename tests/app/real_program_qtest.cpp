// The real program, started as a new user would on a virtual display with the
// project's file sound card: the window opens, F12 and F10 record a track
// from the capture file, the track holds the source (then the silence the
// unpaced file device gives past its end), SIGTERM closes it with the
// settings and the trace saved. Without a display, the program says so in
// one line that names xvfb-run.
#include "tests/support/test_paths.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <sys/wait.h>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string ReadAll(const QString& path)
{
    std::ifstream in(path.toStdString(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const QString kProgram = QString::fromStdString(nv::testing::TestBinaryDir() + "/../app/NorvaneAudioRecorder");
const QString kSource = QString::fromStdString(nv::testing::TestSourceDir() + "/..");

QString Quote(const QString& text)
{
    return "'" + QString(text).replace("'", "'\\''") + "'";
}

// Runs a shell command through popen (a spawn: no fork of this process, which
// a thread sanitizer refuses); its exit status and what it printed.
int Run(const QString& command, QString* output = nullptr)
{
    FILE* pipe = ::popen((command + " 2>&1").toLocal8Bit().constData(), "r");
    if (!pipe)
        return -1;
    QByteArray text;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        text.append(buffer, static_cast<qsizetype>(n));
    const int status = ::pclose(pipe);
    if (output)
        *output = QString::fromLocal8Bit(text);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
            if (QStandardPaths::findExecutable(tool).isEmpty())
                QSKIP(qPrintable(QString(tool) + " is not installed"));
        QTemporaryDir folder;
        const QString dir = folder.path();
        QCOMPARE(Run("sox -n -r 44100 -c 2 -b 16 -e signed -t raw " + Quote(dir + "/capture.raw") +
                     " synth 2 sine 440 sine 660 vol 0.5"),
                 0);
        QString said;
        const int status = Run("env -u QT_QPA_PLATFORM xvfb-run -a -s '-screen 0 800x600x24' " +
                                   Quote(kSource + "/tests/app/real_program_on_xvfb.sh") + " " + Quote(kProgram) +
                                   " " + Quote(kSource + "/scripts/alsa-file-sound-card.conf") + " " + Quote(dir),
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
        QVERIFY(QFile::exists(dir + "/shot-idle.png"));
        if (const QByteArray shots = qgetenv("NV_DIALOG_SHOTS"); !shots.isEmpty())
            for (const char* name : {"shot-idle.png", "shot-recording.png"})
                QFile::copy(dir + "/" + name, QString::fromLocal8Bit(shots) + "/real-" + name);
    }
};

QTEST_GUILESS_MAIN(TestRealProgram)
#include "real_program_qtest.moc"
