// The weights' reader on small files written here: what a good file holds
// comes out as 32-bit floats, and a header whose numbers do not fit the
// file (shapes whose element count wraps around a size, negative or
// fractional sizes, byte ranges outside the data or of the wrong length)
// is refused with its reason before anything reads a tensor.

#include "speech/SpeechError.h"
#include "whisper/SafetensorsFile.h"

#include <QTemporaryDir>
#include <QtTest>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace {

// A safetensors file: the header's length in 8 little-endian bytes, the
// header, the data.
std::string safetensors(const std::string &header, const std::string &data)
{
    std::string file(8, '\0');
    for (std::size_t i = 0; i < 8; ++i)
        file[i] = char((std::uint64_t(header.size()) >> (8 * i)) & 0xff);
    return file + header + data;
}

std::string floatBytes(const std::vector<float> &values)
{
    std::string bytes(values.size() * 4, '\0');
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// Bytes of this process's memory that map files (RssFile, with RssShmem
// for a temporary folder in memory), from /proc/self/status.
std::uint64_t fileBytesResident()
{
    std::ifstream status("/proc/self/status");
    std::uint64_t total = 0;
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("RssFile:") || line.starts_with("RssShmem:"))
            total += std::stoull(line.substr(line.find(':') + 1)) * 1024;
    return total;
}

} // namespace

using Shape = std::vector<std::size_t>;
Q_DECLARE_METATYPE(Shape)
Q_DECLARE_METATYPE(std::string)

class SafetensorsFileTest : public QObject
{
    Q_OBJECT

    QTemporaryDir folder;

    std::filesystem::path write(const std::string &contents)
    {
        const std::filesystem::path path = folder.filePath(QStringLiteral("model.safetensors")).toStdString();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
        return path;
    }

private slots:
    void goodTensorsReadAsFloats_data()
    {
        QTest::addColumn<std::string>("header");
        QTest::addColumn<std::string>("data");
        QTest::addColumn<Shape>("shape");
        // 1.5, -2, 0.25, 2048 in each type. Headers are padded to 8 bytes,
        // as writers do; one that is not leaves the data unaligned, and the
        // 32-bit floats are a copy.
        const std::vector<float> values{1.5f, -2.0f, 0.25f, 2048.0f};
        QTest::newRow("F32") << std::string(R"({"t":{"dtype":"F32","shape":[2,2],"data_offsets":[0,16]}}       )")
                             << floatBytes(values) << Shape{2, 2};
        QTest::newRow("F32, unaligned") << std::string(R"({"t":{"dtype":"F32","shape":[4],"data_offsets":[0,16]}})")
                                        << floatBytes(values) << Shape{4};
        QTest::newRow("F16") << std::string(R"({"t":{"dtype":"F16","shape":[4],"data_offsets":[0,8]}})")
                             << std::string("\x00\x3e\x00\xc0\x00\x34\x00\x68", 8) << Shape{4};
        QTest::newRow("BF16") << std::string(R"({"t":{"dtype":"BF16","shape":[1,4],"data_offsets":[0,8]}})")
                              << std::string("\xc0\x3f\x00\xc0\x80\x3e\x00\x45", 8) << Shape{1, 4};
        // Types it does not read may be there as long as nothing asks.
        QTest::newRow("beside another type")
            << std::string(R"({"__metadata__":{"format":"pt"},"n":{"dtype":"I64","shape":[1],"data_offsets":[0,8]},)"
                           R"("t":{"dtype":"F32","shape":[4],"data_offsets":[8,24]}}     )")
            << std::string(8, '\x07') + floatBytes(values) << Shape{4};
    }

    void goodTensorsReadAsFloats()
    {
        QFETCH(std::string, header);
        QFETCH(std::string, data);
        QFETCH(Shape, shape);
        SafetensorsFile file(write(safetensors(header, data)));
        const std::span<const float> read = file.floats("t", shape);
        QCOMPARE(std::vector<float>(read.begin(), read.end()), (std::vector<float>{1.5f, -2.0f, 0.25f, 2048.0f}));
        file.release("t");
        const std::span<const float> again = file.floats("t", shape);
        QCOMPARE(again.size(), std::size_t(4));
        QCOMPARE(again[3], 2048.0f);
    }

    void damagedHeaderIsRefused_data()
    {
        QTest::addColumn<std::string>("header");
        QTest::addColumn<std::string>("data");
        QTest::addColumn<QString>("reason");
        const std::string sixteen(16, '\0');
        // 2^62 rows of 384: the element count wraps to 0 and would match
        // the empty range; 2^62 floats are 2^64 bytes, which wraps too.
        QTest::newRow("element count wrapping to zero")
            << std::string(R"({"t":{"dtype":"F32","shape":[4611686018427387904,384],"data_offsets":[16,16]}})")
            << sixteen << "il tensore t ha forma [4611686018427387904, 384], più elementi";
        QTest::newRow("byte count wrapping to zero")
            << std::string(R"({"t":{"dtype":"F32","shape":[4611686018427387904],"data_offsets":[0,0]}})") << sixteen
            << "il tensore t ha forma [4611686018427387904] ma 0 byte";
        QTest::newRow("three sizes wrapping to zero")
            << std::string(R"({"t":{"dtype":"F16","shape":[4611686018427387904,80,3],"data_offsets":[0,0]}})")
            << sixteen << "più elementi di quanti se ne possano contare";
        QTest::newRow("bytes of another shape")
            << std::string(R"({"t":{"dtype":"F32","shape":[2,2],"data_offsets":[0,12]}})") << sixteen
            << "il tensore t ha forma [2, 2] ma 12 byte";
        QTest::newRow("negative size") << std::string(R"({"t":{"dtype":"F32","shape":[-1,4],"data_offsets":[0,16]}})")
                                       << sixteen << "il tensore t non ha una forma fatta di numeri interi non negativi";
        QTest::newRow("fractional size") << std::string(R"({"t":{"dtype":"F32","shape":[1.5e19],"data_offsets":[0,16]}})")
                                         << sixteen << "il tensore t non ha una forma";
        QTest::newRow("negative offset") << std::string(R"({"t":{"dtype":"F32","shape":[4],"data_offsets":[-16,0]}})")
                                         << sixteen << "il tensore t non ha un intervallo di byte";
        QTest::newRow("range backwards") << std::string(R"({"t":{"dtype":"F32","shape":[0],"data_offsets":[16,0]}})")
                                         << sixteen << "il tensore t ha un intervallo di byte che finisce prima di cominciare";
        QTest::newRow("range past the end") << std::string(R"({"t":{"dtype":"F32","shape":[8],"data_offsets":[0,32]}})")
                                            << sixteen << "il tensore t va oltre la fine del file";
        QTest::newRow("no type") << std::string(R"({"t":{"shape":[4],"data_offsets":[0,16]}})") << sixteen
                                 << "il tensore t non ha un tipo";
        QTest::newRow("not an object") << std::string("[1, 2]") << sixteen << "l'intestazione non è un oggetto JSON";
        QTest::newRow("not JSON") << std::string(R"({"t":{"dtype":)") << sixteen << "l'intestazione non è JSON";
        // A number beyond a double, which the JSON reader tells apart.
        QTest::newRow("number beyond a double")
            << std::string(R"({"t":{"dtype":"F32","shape":[1e400],"data_offsets":[0,16]}})") << sixteen
            << "l'intestazione non è JSON valido";
    }

    void damagedHeaderIsRefused()
    {
        QFETCH(std::string, header);
        QFETCH(std::string, data);
        QFETCH(QString, reason);
        const std::filesystem::path path = write(safetensors(header, data));
        try {
            SafetensorsFile file(path);
            QFAIL("the file was read as good");
        } catch (const SpeechError &error) {
            const QString told = QString::fromStdString(error.description());
            QVERIFY2(told.startsWith("i pesi del modello " + QString::fromStdString(path.string()) + " sono danneggiati ("),
                     qPrintable(told));
            QVERIFY2(told.contains(reason), qPrintable(told));
        }
    }

    // A header whose length says more than the file holds, up to one that
    // wraps the arithmetic of its own end.
    void headerLongerThanTheFileIsRefused_data()
    {
        QTest::addColumn<quint64>("length");
        QTest::newRow("a byte past the end") << quint64(3);
        QTest::newRow("the largest length") << ~quint64(0);
    }

    void headerLongerThanTheFileIsRefused()
    {
        QFETCH(quint64, length);
        std::string contents(8, '\0');
        for (std::size_t i = 0; i < 8; ++i)
            contents[i] = char((length >> (8 * i)) & 0xff);
        QVERIFY_THROWS_EXCEPTION(SpeechError, SafetensorsFile(write(contents + "{}")));
    }

    // Every kind of binary16 value widens to the float it stands for:
    // (-1)^s 2^(e-15) (1 + m/1024), the subnormals 2^-14 m/1024, and the
    // infinities and NaN as themselves (whisper-large-v3-turbo's weights
    // are F16).
    void halvesWidenToTheirValue_data()
    {
        QTest::addColumn<quint16>("bits");
        QTest::addColumn<float>("value");
        QTest::newRow("one") << quint16(0x3c00) << 1.0f;
        QTest::newRow("a third, rounded") << quint16(0x3555) << std::ldexp(1.0f + 341.0f / 1024.0f, -2);
        QTest::newRow("negative normal") << quint16(0xc248) << -std::ldexp(1.0f + 584.0f / 1024.0f, 1);
        QTest::newRow("largest") << quint16(0x7bff) << 65504.0f;
        QTest::newRow("smallest normal") << quint16(0x0400) << std::ldexp(1.0f, -14);
        QTest::newRow("largest subnormal") << quint16(0x03ff) << std::ldexp(1023.0f, -24);
        QTest::newRow("smallest subnormal") << quint16(0x0001) << std::ldexp(1.0f, -24);
        QTest::newRow("negative subnormal") << quint16(0x8155) << -std::ldexp(341.0f, -24);
        QTest::newRow("zero") << quint16(0x0000) << 0.0f;
        QTest::newRow("negative zero") << quint16(0x8000) << -0.0f;
        QTest::newRow("infinity") << quint16(0x7c00) << std::numeric_limits<float>::infinity();
        QTest::newRow("negative infinity") << quint16(0xfc00) << -std::numeric_limits<float>::infinity();
        QTest::newRow("NaN") << quint16(0x7e00) << std::numeric_limits<float>::quiet_NaN();
    }

    void halvesWidenToTheirValue()
    {
        QFETCH(quint16, bits);
        QFETCH(float, value);
        const std::string data{char(bits & 0xff), char(bits >> 8)};
        SafetensorsFile file(write(safetensors(R"({"t":{"dtype":"F16","shape":[1],"data_offsets":[0,2]}})", data)));
        const float read = file.floats("t", {1})[0];
        if (std::isnan(value))
            QVERIFY(std::isnan(read));
        else
            QCOMPARE(std::bit_cast<std::uint32_t>(read), std::bit_cast<std::uint32_t>(value));
    }

    // A released 16-bit tensor leaves nothing of itself in the process:
    // neither its widened copy nor the file's pages that were read to make
    // it (1.6 GB of whisper-large-v3-turbo's weights stayed otherwise).
    void releasedHalvesLeaveTheProcess()
    {
        constexpr std::size_t count = std::size_t(16) << 20; // 32 MB of halves
        const std::string header = R"({"t":{"dtype":"F16","shape":[)" + std::to_string(count)
                                   + R"(],"data_offsets":[0,)" + std::to_string(2 * count) + "]}}";
        std::string data(2 * count, '\0');
        for (std::size_t i = 0; i < count; ++i)
            data[2 * i + 1] = '\x3c'; // 1.0
        SafetensorsFile file(write(safetensors(header, data)));
        std::string().swap(data);
        const std::uint64_t before = fileBytesResident();
        const std::span<const float> read = file.floats("t", {count});
        QCOMPARE(read[count - 1], 1.0f);
        const std::uint64_t whileRead = fileBytesResident();
        QVERIFY2(whileRead > before + 24 * 1024 * 1024, qPrintable(QStringLiteral("%1 then %2").arg(before).arg(whileRead)));
        file.release("t");
        const std::uint64_t after = fileBytesResident();
        QVERIFY2(after < before + 4 * 1024 * 1024, qPrintable(QStringLiteral("%1, %2 while read, %3 after").arg(before).arg(whileRead).arg(after)));
    }

    // Two 16-bit tensors that start at the same byte each have a copy of
    // their own: letting one go leaves the other's intact.
    void releaseLeavesATensorAtTheSameByte()
    {
        SafetensorsFile file(write(safetensors(R"({"whole":{"dtype":"F16","shape":[4],"data_offsets":[0,8]},)"
                                               R"("half":{"dtype":"F16","shape":[2],"data_offsets":[0,4]}})",
                                               std::string("\x00\x3e\x00\xc0\x00\x34\x00\x68", 8))));
        file.floats("whole", {4});
        const std::span<const float> half = file.floats("half", {2});
        file.release("whole");
        QCOMPARE(half.size(), std::size_t(2));
        // Read before anything else could be given the memory.
        const float first = half[0], second = half[1];
        QCOMPARE(first, 1.5f);
        QCOMPARE(second, -2.0f);
    }
};

QTEST_GUILESS_MAIN(SafetensorsFileTest)
#include "SafetensorsFileTest.moc"
