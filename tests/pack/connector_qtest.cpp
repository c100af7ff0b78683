// The connector between a capture chain and two level meters, over the
// virtual wave driver: buffers pass through unchanged, each channel's peak
// reaches its meter (measured on the device's worker thread, shown on the
// window's), and the meters rest while the chain is not started.
#include "engine/chain/buffer_pool.h"
#include "engine/device/wave_in.h"
#include "pack/connector.h"
#include "pack/level_meter.h"
#include "tests/support/vcl_testing.h"
#include "tests/support/virtual_driver.h"
#include "ui/application.h"

#include <QTest>

#include <atomic>
#include <cstring>

namespace {

// A 44100 Hz PCM format whose block size is channels times bits over eight, rounded down: stereo
// 16-bit gives 4 bytes a block and 176400 bytes a second, while mono 12-bit gives one byte.
win::WAVEFORMATEX Pcm(int channels, int bits)
{
    win::WAVEFORMATEX f{};
    f.wFormatTag = win::WAVE_FORMAT_PCM;
    f.nChannels = static_cast<win::WORD>(channels);
    f.nSamplesPerSec = 44100;
    f.wBitsPerSample = static_cast<win::WORD>(bits);
    f.nBlockAlign = static_cast<win::WORD>(channels * bits / 8);
    f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
    return f;
}

// Interleaved frames of two 16-bit samples in host byte order, four bytes a frame; even frames
// carry the negated values, so each channel's magnitude stays |left| or |right| throughout.
std::vector<std::byte> Stereo16(std::int16_t left, std::int16_t right, int frames)
{
    std::vector<std::byte> bytes(static_cast<std::size_t>(frames) * 4);
    for (int i = 0; i < frames; ++i) {
        // Alternate signs: the peak is a magnitude.
        const std::int16_t l = i % 2 ? left : static_cast<std::int16_t>(-left);
        const std::int16_t r = i % 2 ? right : static_cast<std::int16_t>(-right);
        std::memcpy(&bytes[i * 4], &l, 2);
        std::memcpy(&bytes[i * 4 + 2], &r, 2);
    }
    return bytes;
}

// A stage below the connector that checks what passes.
class Sink : public mm::TMMDSPComponent {
public:
    explicit Sink(vcl::TComponent* owner) : mm::TMMDSPComponent(owner) { ExposeLinks(true, false); }
    void BufferReady(mm::PWaveHdr hdr) override
    {
        // Atomic because the device calls BufferReady on its worker thread in cmThread mode, while
        // the test thread reads the count.
        bytes += hdr->dwBytesRecorded;
        mm::TMMDSPComponent::BufferReady(hdr);
    }
    std::atomic<std::uint64_t> bytes{0};
};

}  // namespace

class TestConnector : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { ui::StartQtApplication(); }
    void cleanupTestCase() { ui::StopQtApplication(); }

    void peaksOfAFormat_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("bits");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("measured");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("right");
        // Each value is masked to its low byte, so the rows can be written as plain byte values.
        auto bytes = [](std::initializer_list<int> values) {
            QByteArray data;
            for (int v : values) data.append(static_cast<char>(v & 0xff));
            return data;
        };
        // -32768 is full scale, one past the largest positive sample.
        // clang-format off
        QTest::newRow("16-bit stereo") << 2 << 16 << bytes({0x00, 0x80, 0x10, 0x00, 0x05, 0x00, 0xf0, 0xff})
                                       << true << 32768 << 16;
        // 0x0100 is 256 and 0xff00 is -256; a mono peak goes to both outputs.
        QTest::newRow("16-bit mono") << 1 << 16 << bytes({0x00, 0x01, 0x00, 0xff}) << true << 256 << 256;
        // 8-bit samples are offset by 128 and scaled by 256: 0xc0 gives 64 × 256 = 16384 on the
        // left, and 0x00 gives -128, or 32768, on the right.
        QTest::newRow("8-bit stereo") << 2 << 8 << bytes({0x80, 0x00, 0xc0, 0x80}) << true << 16384 << 32768;
        // Only the whole first frame is measured; the trailing 0x7fff half frame would otherwise
        // raise the left peak to 32767.
        QTest::newRow("half a frame left over") << 2 << 16 << bytes({0x10, 0x00, 0x20, 0x00, 0xff, 0x7f})
                                                << true << 16 << 32;
        // Only the top two bytes of a 24-bit sample count: 0x800000 reads as -32768 on the left
        // and 0x060504 as 0x0605 on the right.
        QTest::newRow("24-bit stereo") << 2 << 24 << bytes({0x00, 0x00, 0x80, 0x04, 0x05, 0x06}) << true << 32768
                                       << 0x0605;
        // The top half of 0xc0000000 is 0xc000, which is -16384.
        QTest::newRow("32-bit mono") << 1 << 32 << bytes({0, 0, 0x00, 0xc0}) << true << 16384 << 16384;
        // An unmeasured format leaves both outputs untouched, so they keep the -1 they were given.
        QTest::newRow("12 bits are not measured") << 1 << 12 << bytes({1, 2}) << false << -1 << -1;
        // clang-format on
    }
    void peaksOfAFormat()
    {
        QFETCH(int, channels);
        QFETCH(int, bits);
        QFETCH(QByteArray, data);
        QFETCH(bool, measured);
        QFETCH(int, left);
        QFETCH(int, right);
        std::int32_t l = -1, r = -1;
        QCOMPARE(pack::MeasurePeaks(Pcm(channels, bits), data.constData(), data.size(), l, r), measured);
        QCOMPARE(l, left);
        QCOMPARE(r, right);
    }

    void metersFollowTheChainWhileItRuns()
    {
        win::wave::ScopedVirtualDriver driver;
        // One second of ±16384 on the left and ±3277 on the right: half of full scale is about -6
        // dB, a tenth is -20 dB.
        driver->AddDevice(
            {.name = "Mic", .signal = win::wave::BufferSignal{Stereo16(16384, 3277, 44100)}, .paced = true});
        pack::TMMLevel left, right;
        left.resize(280, 9);
        right.resize(280, 9);
        mm::TMMWaveIn waveIn(nullptr);
        waveIn.SetCallBackMode(mm::cmThread);
        waveIn.SetMode(mm::mStereo);
        waveIn.SetBitLength(mm::b16Bit);
        waveIn.SetSampleRate(44100);
        pack::TMMConnector connector(nullptr);
        connector.SetLevel1(&left);
        connector.SetLevel2(&right);
        Sink sink(nullptr);
        connector.SetInput(&waveIn);
        connector.SetOutput(&sink);
        // The feed runs only from the device's Start until its Close, and the checks on each side
        // show the switch is immediate.
        QVERIFY(!connector.Feed()->Running());

        waveIn.Start();
        QVERIFY(connector.Feed()->Running());
        // The meters must reach the expected levels, and the checks below show they overshoot by
        // no more than 0.1 dB.
        QTRY_VERIFY_WITH_TIMEOUT(left.ShownDecibels() > -6.1 && right.ShownDecibels() > -20.1, 10000);
        QVERIFY2(left.ShownDecibels() < -5.9, qPrintable(QString::number(left.ShownDecibels())));
        QVERIFY(right.ShownDecibels() < -19.9);
        QTRY_VERIFY_WITH_TIMEOUT(sink.bytes > 0, 10000);

        waveIn.Close();
        QVERIFY(!connector.Feed()->Running());
        // At rest the bars fall away.
        QTRY_COMPARE_WITH_TIMEOUT(left.ShownDecibels(), -pack::TMMLevel::DecibelRange, 10000);
        connector.SetInput(nullptr);
    }
};

QTEST_MAIN(TestConnector)
#include "connector_qtest.moc"
