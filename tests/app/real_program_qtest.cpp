// The real program, started as a new user would on a virtual display with the
// project's file sound card: the window opens, F12 and F10 record a track
// from the capture file, the track holds the source (then the silence the
// unpaced file device gives past its end), SIGTERM closes it with the
// settings and the trace saved. Without a display, the program says so in
// one line that names xvfb-run.
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string ReadAll(const QString& path)
{
    std::ifstream in(path.toStdString(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const QString kProgram = NV_TEST_BINARY_DIR "/../app/NorvaneAudioRecorder";
const QString kSource = NV_TEST_SOURCE_DIR "/..";

}  // namespace

class TestRealProgram : public QObject {
    Q_OBJECT

private slots:
    void withoutADisplayItNamesXvfbRun()
    {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        program.setProcessEnvironment(env);
        program.start(kProgram, {});
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitCode(), 1);
        const QString said = QString::fromLocal8Bit(program.readAllStandardError());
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
        QProcess sox;
        sox.start("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed", "-t", "raw",
                          dir + "/capture.raw", "synth", "2", "sine", "440", "sine", "660", "vol", "0.5"});
        QVERIFY(sox.waitForFinished(30000) && sox.exitCode() == 0);

        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("QT_QPA_PLATFORM");
        run.setProcessEnvironment(env);
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start("xvfb-run", {"-a", "-s", "-screen 0 800x600x24", kSource + "/tests/app/real_program_on_xvfb.sh",
                               kProgram, kSource + "/scripts/alsa-file-sound-card.conf", dir});
        QVERIFY(run.waitForFinished(90000));
        QVERIFY2(run.exitCode() == 0, run.readAll().constData());

        // The track as sox reads it: the source, then silence.
        QProcess toRaw;
        toRaw.start("sox", {dir + "/Track01.wav", "-t", "raw", dir + "/track.raw"});
        QVERIFY(toRaw.waitForFinished(60000) && toRaw.exitCode() == 0);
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
