// The transcriber's kernels against plain double-precision arithmetic,
// over shapes that hit every edge of their tiles (one row, one column,
// sizes one past a multiple of the vector width), on the plain path and on
// the AVX2 path where the processor has it; and the two paths against
// each other: the same bytes from quantising, the same integer sums, and
// floats that differ only where AVX2 fuses a multiply and an add.

#include "whisper/kernels/CpuFeatures.h"
#include "whisper/kernels/CpuKernels.h"
#include "whisper/kernels/Int8Matrix.h"

#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// The generator is seeded by the caller, so the same count and seed give the same values on each
// call in a run. The tests rely on this to hand both kernel tables identical input, and use
// different seeds to keep their matrices unrelated.
std::vector<float> randomFloats(std::size_t count, float spread, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, spread);
    std::vector<float> values(count);
    for (float &v : values)
        v = normal(random);
    return values;
}

// The exact form of gelu, through the error function and in doubles, rather than its tanh
// approximation. It gives 0 at 0, tends to x for large positive x and to 0 for large negative x.
double geluReference(double x)
{
    return 0.5 * x * (1.0 + std::erf(x / std::sqrt(2.0)));
}

// The tables to check on this processor.
std::vector<const CpuKernels *> tables()
{
    // The scalar table comes first, and the tests depend on that order: results[0] is the plain
    // path, results[1] the AVX2 one, and a count of 2 at the end means that both ran and can be
    // compared.
    std::vector<const CpuKernels *> found{&CpuKernels::scalar()};
    if (CpuFeatures::hasAvx2())
        found.push_back(&CpuKernels::avx2());
    return found;
}

// Rows of activations as the int8 product takes them. A byte holds its value plus 128, so 0 is
// stored as 128 and value() takes the offset off again. The depth is the distance between rows,
// padding included; each row has one scale.
struct Quantised
{
    std::vector<std::uint8_t> values;
    std::vector<float> scales;
    std::size_t depth = 0;
    int value(std::size_t row, std::size_t column) const { return int(values[row * depth + column]) - 128; }
};

Quantised quantise(const CpuKernels &kernels, const std::vector<float> &x, std::size_t rows, std::size_t columns)
{
    Quantised q;
    // Rounded up to a multiple of four, the unit in which the products go through the inputs: 77
    // columns take 80 bytes a row, 1 takes 4, and 768 stay 768.
    q.depth = (columns + 3) / 4 * 4;
    // Fillers that a correct result cannot show. A padding byte left at 99 would read as -29
    // instead of 0, and a scale left at -1 cannot equal a largest magnitude divided by 127.
    q.values.assign(rows * q.depth, 99);
    q.scales.assign(rows, -1.0f);
    kernels.quantizeRows(x.data(), columns, rows, columns, q.values.data(), q.depth, q.scales.data());
    return q;
}

// out = a . w^T (+ bias) with a rows x k, w n x k, through the int8 path.
std::vector<float> int8Product(const CpuKernels &kernels, const Quantised &a, const Int8Matrix &w, const float *bias,
                               std::size_t rows, CpuKernels::Epilogue epilogue, std::vector<float> out)
{
    // The struct holds bare pointers into the arguments, which outlive the calls below. The output
    // vector is passed by value: it brings in what an accumulating epilogue adds to, and the
    // caller's copy stays as it was for the next table and for the expected values.
    CpuKernels::Int8Product p;
    p.values = a.values.data();
    p.valueStride = a.depth;
    p.valueScales = a.scales.data();
    p.weights = w.packed();
    p.weightScales = w.scales();
    p.weightSums = w.sums();
    p.bias = bias;
    p.depth = w.depth();
    p.outputs = w.rows();
    p.out = out.data();
    p.outStride = w.rows();
    p.epilogue = epilogue;
    // In three calls, to check that blocks and rows are independent.
    const std::size_t half = rows / 2, blocks = w.blocks();
    // Ranges are half open. With one row, half is 0 and this call covers no rows; with one block,
    // the next covers no blocks. Both must leave the output alone. An accumulating epilogue also
    // shows whether a range is gone through twice, since it would add twice.
    kernels.int8Product(p, 0, half, 0, blocks);
    kernels.int8Product(p, half, rows, 0, blocks / 2);
    kernels.int8Product(p, half, rows, blocks / 2, blocks);
    return out;
}

// Equal but for the rounding of a fused multiply-add here and there.
bool close(const std::vector<float> &a, const std::vector<float> &b)
{
    if (a.size() != b.size())
        return false;
    // The comparison is written as a negated "at most" so that a NaN on either side fails it.
    // Equal infinities subtract to NaN as well, hence their own clause. The tolerance is absolute
    // near zero and grows with the value: 1e-5 at 0, about 1e-3 at 100.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(std::fabs(a[i] - b[i]) <= 1e-5f * (1.0f + std::fabs(a[i]))) && !(std::isinf(a[i]) && a[i] == b[i]))
            return false;
    return true;
}

} // namespace

// Qt Test runs each private slot as a test, once for every row of the _data slot of the same name
// where there is one. The tests share no state: each makes its input from fixed seeds, runs it
// through the tables that tables() returns, checks each against a reference, and most then check
// the tables against each other.
class CpuKernelsTest : public QObject
{
    Q_OBJECT

private slots:
    void quantisedRowsRoundToTheirScale_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("columns");
        QTest::newRow("one value") << 1 << 1;
        // 33 is one more than the 32 bytes of an AVX2 register, and leaves one float over after
        // four vectors of eight. The 77 below is nine such vectors and five floats.
        QTest::newRow("a vector and one") << 3 << 33;
        QTest::newRow("odd tail") << 5 << 77;
        QTest::newRow("model width") << 2 << 768;
    }

    void quantisedRowsRoundToTheirScale()
    {
        QFETCH(int, rows);
        QFETCH(int, columns);
        std::vector<float> x = randomFloats(std::size_t(rows * columns), 3.0f, 7);
        // A row of zeros quantises to zeros with scale 0, not to NaN.
        std::fill(x.begin(), x.begin() + columns, 0.0f);
        for (const CpuKernels *kernels : tables()) {
            const Quantised q = quantise(*kernels, x, std::size_t(rows), std::size_t(columns));
            for (int r = 0; r < rows; ++r) {
                float largest = 0;
                for (int c = 0; c < columns; ++c)
                    largest = std::max(largest, std::fabs(x[std::size_t(r * columns + c)]));
                // The scale puts the row's largest magnitude on 127 or -127. With a largest
                // magnitude of 12.7 the scale is 0.1, and a value of 3.14 becomes 31.
                QCOMPARE(q.scales[std::size_t(r)], largest / 127.0f);
                for (std::size_t c = 0; c < q.depth; ++c) {
                    const int value = q.value(std::size_t(r), c);
                    // The range is symmetric: -128, stored as byte 0, must not appear. The bytes
                    // therefore run from 1 to 255.
                    QVERIFY(value >= -127 && value <= 127);
                    if (c >= std::size_t(columns)) {
                        QCOMPARE(value, 0);
                        continue;
                    }
                    const float original = x[std::size_t(r * columns) + c];
                    // Rounding to nearest is off by at most half a step, and the small excess over
                    // 0.5 allows for float arithmetic. In the row of zeros the scale is 0, so the
                    // bound is 0 too and only an exact 0 passes.
                    QVERIFY2(std::fabs(float(value) * q.scales[std::size_t(r)] - original)
                                 <= q.scales[std::size_t(r)] * 0.5001f,
                             qPrintable(QStringLiteral("%1: row %2 column %3").arg(kernels->name).arg(r).arg(c)));
                }
            }
        }
    }

    void int8ProductMatchesItsBytesAndTheFloats_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("outputs");
        QTest::addColumn<int>("inputs");
        QTest::addColumn<int>("epilogue");
        QTest::addColumn<bool>("withBias");
        // The epilogue travels as an int and is cast back in the test, which spares the enum a
        // meta-type declaration.
        QTest::newRow("one by one") << 1 << 1 << 1 << int(CpuKernels::Epilogue::store) << false;
        QTest::newRow("one block") << 1 << 8 << 4 << int(CpuKernels::Epilogue::store) << true;
        // No size here fits its tile: 51 outputs are six blocks of eight and three more, 77 inputs
        // are 19 groups of four and one more, and 5 rows are one more than a tile of four.
        QTest::newRow("ragged everything") << 5 << 51 << 77 << int(CpuKernels::Epilogue::store) << true;
        QTest::newRow("odd block count") << 7 << 24 << 3 << int(CpuKernels::Epilogue::store) << true;
        QTest::newRow("four-row tiles") << 13 << 64 << 384 << int(CpuKernels::Epilogue::store) << false;
        QTest::newRow("added to what is there") << 6 << 40 << 96 << int(CpuKernels::Epilogue::accumulate) << true;
        QTest::newRow("through gelu") << 9 << 33 << 130 << int(CpuKernels::Epilogue::gelu) << true;
        QTest::newRow("decoder step") << 5 << 512 << 2048 << int(CpuKernels::Epilogue::accumulate) << true;
        // Five and five rows through a wide layer of an odd number of
        // groups, as the vocabulary's is gone through, reading ahead of it.
        QTest::newRow("hypotheses over a wide layer") << 10 << 1003 << 68 << int(CpuKernels::Epilogue::store) << true;
    }

    void int8ProductMatchesItsBytesAndTheFloats()
    {
        QFETCH(int, rows);
        QFETCH(int, outputs);
        QFETCH(int, inputs);
        QFETCH(int, epilogue);
        QFETCH(bool, withBias);
        // The weights are n rows of k, one row for each output, and the activations m rows of k.
        // The result is m rows of n, so output j of row i lies at i * n + j.
        const auto n = std::size_t(outputs), k = std::size_t(inputs), m = std::size_t(rows);
        std::vector<float> a = randomFloats(m * k, 1.0f, 1);
        std::vector<float> w = randomFloats(n * k, 0.05f, 2);
        // Rows of zeros, of one large weight and of equal ones take the
        // scales to their ends; against a row of equal activations the
        // last would overflow 16-bit pair sums, were the pairs not bounded.
        std::fill(w.begin(), w.begin() + std::ptrdiff_t(k), 0.0f);
        // The guards are for the one by one case, which has only the row of zeros. The large
        // weight forces a step of about 40 / 127 = 0.31 on its row, so that most of its other
        // weights, spread by 0.05, round to zero.
        if (n > 1)
            w[k + k / 2] = 40.0f;
        if (n > 2)
            std::fill(w.begin() + std::ptrdiff_t(2 * k), w.begin() + std::ptrdiff_t(3 * k), 0.05f);
        std::fill(a.begin(), a.begin() + std::ptrdiff_t(k), 2.0f);
        const std::vector<float> bias = randomFloats(n, 0.5f, 3);
        // Handed to each epilogue, not just the accumulating one. The expected values of the other
        // two leave it out, so a kernel that added to the old contents instead of replacing them
        // would fail.
        const std::vector<float> before = randomFloats(m * n, 1.0f, 4);
        const auto kind = CpuKernels::Epilogue(epilogue);
        for (const CpuKernels *kernels : tables()) {
            const Int8Matrix matrix(w, n, k, *kernels);
            QCOMPARE(matrix.depth() % 4, std::size_t(0));
            // AVX2's multiply of unsigned by signed bytes adds neighbouring products into 16 bits
            // and saturates at 32767. An activation byte reaches 255, so a pair of weights whose
            // magnitudes sum to 128 gives at most 255 * 128 = 32640, which fits. Two weights of
            // 127 would give 64770. In the row of equal weights, no byte may therefore go beyond
            // 64.
            for (std::size_t j = 0; j < n; ++j)
                for (std::size_t c = 0; c + 1 < matrix.depth(); c += 2)
                    QVERIFY(std::abs(matrix.byte(j, c)) + std::abs(matrix.byte(j, c + 1)) <= 128);
            for (std::size_t j = 0; j < n; ++j) {
                int sum = 0;
                for (std::size_t c = 0; c < k; ++c) {
                    QVERIFY(std::fabs(matrix.byte(j, c) * matrix.scales()[j] - w[j * k + c]) <= 0.5001f * matrix.scales()[j]);
                    sum += matrix.byte(j, c);
                }
                // This corrects for the 128 added to each activation byte: the sum of (q + 128) *
                // w is the sum of q * w plus 128 times the sum of w. With q = 3 and w = 5 the
                // kernel multiplies 131 * 5 = 655, and taking off 128 * 5 = 640 leaves 15.
                QCOMPARE(matrix.sums()[j], 128 * sum);
            }
            const Quantised q = quantise(*kernels, a, m, k);
            const std::vector<float> out = int8Product(*kernels, q, matrix, withBias ? bias.data() : nullptr, m, kind, before);
            for (std::size_t j = 0; j < n; ++j) {
                const float weightScale = matrix.scales()[j];
                for (std::size_t i = 0; i < m; ++i) {
                    // Exactly what the bytes say, and close to the floats:
                    // each factor off by at most half its step.
                    long long bytes = 0;
                    double exact = 0, bound = 0;
                    for (std::size_t c = 0; c < k; ++c) {
                        // Summed in integers, so without rounding, and only over the real inputs.
                        // If padding in either matrix added to the kernel's sum, the result would
                        // differ from this one.
                        bytes += (long long)q.value(i, c) * matrix.byte(j, c);
                        exact += double(a[i * k + c]) * w[j * k + c];
                        // With each factor off by up to half its step, the product is off by at
                        // most half of one step times the other factor, both ways round, plus the
                        // product of the two half steps. For a = 2 and w = 0.05 with steps of 0.02
                        // and 0.001, that is 0.5 * (0.001 + 0.002) + 0.000005 = 0.001505.
                        bound += 0.5 * (q.scales[i] * std::fabs(w[j * k + c]) + weightScale * std::fabs(a[i * k + c]))
                                 + 0.25 * q.scales[i] * weightScale;
                    }
                    // The bias is in float units and is not quantised, so it comes in after both
                    // scales. It goes in before the epilogue: gelu is taken of the sum with the
                    // bias.
                    const double fromBytes = double(bytes) * q.scales[i] * weightScale + (withBias ? bias[j] : 0.0);
                    exact += withBias ? bias[j] : 0.0;
                    double expected = fromBytes, expectedExact = exact;
                    if (kind == CpuKernels::Epilogue::accumulate) {
                        expected += before[i * n + j];
                        expectedExact += before[i * n + j];
                    } else if (kind == CpuKernels::Epilogue::gelu) {
                        expected = geluReference(expected);
                        expectedExact = geluReference(expectedExact);
                    }
                    if (kind == CpuKernels::Epilogue::gelu)
                        bound *= 1.13; // the steepest slope of gelu
                    const double got = out[i * n + j];
                    // The tight check is on the arithmetic, given the bytes; the looser one below
                    // is on the quantising. A failure of the second alone points at the scales or
                    // the rounding, not at the product.
                    QVERIFY2(std::fabs(got - expected) <= 1e-5 * (1.0 + std::fabs(expected)),
                             qPrintable(QStringLiteral("%1: [%2][%3] %4 against %5 from the bytes")
                                            .arg(kernels->name).arg(i).arg(j).arg(got).arg(expected)));
                    QVERIFY2(std::fabs(got - expectedExact) <= bound * 1.01 + 1e-5,
                             qPrintable(QStringLiteral("%1: [%2][%3] %4 against %5 in floats, bound %6")
                                            .arg(kernels->name).arg(i).arg(j).arg(got).arg(expectedExact).arg(bound)));
                }
            }
            // Done only on the scalar table's turn, while matrix, q and out hold its results.
            // Weights, scales and sums must agree to the last bit, padding included, as each block
            // is compared at its full eight rows. The float outputs need only be close.
            if (kernels == &CpuKernels::scalar() && CpuFeatures::hasAvx2()) {
                const Int8Matrix fast(w, n, k, CpuKernels::avx2());
                QVERIFY(std::memcmp(fast.packed(), matrix.packed(), matrix.blocks() * 8 * matrix.depth()) == 0);
                QVERIFY(std::memcmp(fast.scales(), matrix.scales(), n * sizeof(float)) == 0);
                QVERIFY(std::memcmp(fast.sums(), matrix.sums(), n * sizeof(std::int32_t)) == 0);
                const Quantised qFast = quantise(CpuKernels::avx2(), a, m, k);
                QVERIFY(qFast.values == q.values && qFast.scales == q.scales);
                QVERIFY(close(int8Product(CpuKernels::avx2(), qFast, fast, withBias ? bias.data() : nullptr, m, kind, before), out));
            }
        }
    }

    void floatProductMatchesDoubles_data()
    {
        QTest::addColumn<int>("m");
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("k");
        QTest::addColumn<bool>("accumulate");
        QTest::newRow("one by one") << 1 << 1 << 1 << false;
        QTest::newRow("six rows, sixteen columns") << 6 << 16 << 64 << false;
        // 13 rows are two tiles of six and one more, 37 columns are two of sixteen and five more,
        // and 65 is one past a multiple of the vector width.
        QTest::newRow("ragged") << 13 << 37 << 65 << false;
        QTest::newRow("ragged, added to what is there") << 13 << 37 << 65 << true;
        QTest::newRow("under a vector") << 5 << 7 << 3 << false;
        QTest::newRow("one row, long") << 1 << 1500 << 64 << false;
        QTest::newRow("values of a head") << 11 << 64 << 1500 << false;
        QTest::newRow("a layer's outputs, added") << 7 << 512 << 384 << true;
    }

    void floatProductMatchesDoubles()
    {
        QFETCH(int, m);
        QFETCH(int, n);
        QFETCH(int, k);
        QFETCH(bool, accumulate);
        const auto M = std::size_t(m), N = std::size_t(n), K = std::size_t(k);
        // Strides wider than the rows, as in a head's slice of a matrix.
        const std::size_t lda = K + 3, ldb = N + 5, ldc = N + 2;
        const std::vector<float> a = randomFloats(M * lda, 1.0f, 11), b = randomFloats(K * ldb, 1.0f, 12);
        std::vector<float> results[2];
        int path = 0;
        for (const CpuKernels *kernels : tables()) {
            // Made anew from the same seed, so that both tables start from the same contents. The
            // columns past N get a marker value that must survive the call.
            std::vector<float> before = randomFloats(M * ldc, 1.0f, 13);
            for (std::size_t i = 0; i < M; ++i)
                std::fill(before.begin() + std::ptrdiff_t(i * ldc + N), before.begin() + std::ptrdiff_t((i + 1) * ldc), 12345.0f);
            std::vector<float> c = before;
            kernels->floatProduct(M, N, K, 0.5f, a.data(), lda, b.data(), ldb, c.data(), ldc, accumulate);
            for (std::size_t i = 0; i < M; ++i)
                for (std::size_t j = 0; j < ldc; ++j) {
                    if (j >= N) {
                        QCOMPARE(c[i * ldc + j], 12345.0f); // nothing written beside the result
                        continue;
                    }
                    // The error of a float sum follows the size of its terms, not that of the
                    // result, which may nearly cancel. For 100 - 99.9 the sum is 0.1 but the size
                    // is 199.9, and the tolerance about 2e-4.
                    double sum = 0, size = 0;
                    for (std::size_t kk = 0; kk < K; ++kk) {
                        sum += double(a[i * lda + kk]) * b[kk * ldb + j];
                        size += std::fabs(double(a[i * lda + kk]) * b[kk * ldb + j]);
                    }
                    // The factor of 0.5 applies to the product alone; what was there before is
                    // added unscaled.
                    const double expected = 0.5 * sum + (accumulate ? before[i * ldc + j] : 0.0);
                    QVERIFY2(std::fabs(c[i * ldc + j] - expected) <= 1e-6 * size + 1e-6,
                             qPrintable(QStringLiteral("%1: [%2][%3]").arg(kernels->name).arg(i).arg(j)));
                }
            results[path++] = c;
        }
        if (path == 2)
            QVERIFY(close(results[0], results[1]));
    }

    void attentionMatchesDoubles_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("keys");
        QTest::addColumn<int>("headWidth");
        QTest::addColumn<bool>("causal");
        // Keys and values in panels of 16 and in halves, as the decoder
        // keeps them, or plain floats.
        QTest::addColumn<bool>("decoderLayout");
        QTest::newRow("one query, one key") << 1 << 1 << 8 << false << false;
        QTest::newRow("decoder's first tokens, masked") << 4 << 4 << 64 << true << true;
        QTest::newRow("a step over its past") << 1 << 37 << 64 << true << true;
        QTest::newRow("beams over the audio") << 5 << 1500 << 64 << false << true;
        QTest::newRow("encoder block over the audio") << 48 << 1500 << 64 << false << false;
        QTest::newRow("ragged block") << 7 << 41 << 24 << false << false;
        QTest::newRow("ragged block, halves in panels") << 7 << 41 << 32 << true << true;
    }

    void attentionMatchesDoubles()
    {
        QFETCH(int, rows);
        QFETCH(int, keys);
        QFETCH(int, headWidth);
        QFETCH(bool, causal);
        QFETCH(bool, decoderLayout);
        // With 41 keys, a row of transposed keys is 50 long, nine of them unused, and there are
        // three panels, the last with 9 keys in it. A head width of 24 pads to 32, while 32 and 64
        // stay as they are.
        const std::size_t heads = 3, hw = std::size_t(headWidth), width = heads * hw, L = std::size_t(keys),
                          R = std::size_t(rows), keyStride = L + 9, panels = (L + 15) / 16,
                          // A head's values in panels of 16 columns, the last one padded.
                          paddedHw = (hw + 15) / 16 * 16;
        const std::vector<float> q = randomFloats(R * width, 1.0f, 21);
        std::vector<float> k = randomFloats(L * width, 1.0f, 22), v = randomFloats(L * width, 1.0f, 23);
        std::vector<std::uint16_t> keyHalves(panels * 16 * width), valueHalves(heads * L * paddedHw);
        // valueHalves serves as scratch space here, being at least as long as k and v, and gets
        // its real contents further down. Without this round trip, the reference would use values
        // more precise than the kernel's, and the difference would exceed the tolerance of 2e-6.
        if (decoderLayout) {
            // What halves can hold is what the reference sees too.
            CpuKernels::scalar().floatsToHalves(k.data(), k.size(), valueHalves.data());
            CpuKernels::scalar().halvesToFloats(valueHalves.data(), k.size(), k.data());
            CpuKernels::scalar().floatsToHalves(v.data(), v.size(), valueHalves.data());
            CpuKernels::scalar().halvesToFloats(valueHalves.data(), v.size(), v.data());
        }
        // Keys transposed per head (or in panels of 16 keys, all heads
        // a panel), values per head.
        std::vector<float> keysT(heads * hw * keyStride, 0.0f), values(heads * L * hw), valuePanels(heads * L * paddedHw, 0.0f);
        std::vector<float> panelled(panels * 16 * width, 0.0f);
        for (std::size_t h = 0; h < heads; ++h)
            for (std::size_t j = 0; j < L; ++j)
                for (std::size_t d = 0; d < hw; ++d) {
                    keysT[h * hw * keyStride + d * keyStride + j] = k[j * width + h * hw + d];
                    // A panel holds 16 keys across all heads, with the 16 values of one dimension
                    // side by side. For heads 64 wide, key 37 of head 1 at dimension 3 goes to
                    // panel 2, lane 5: 2 * 16 * 192 + 67 * 16 + 5 = 7221.
                    panelled[j / 16 * 16 * width + (h * hw + d) * 16 + j % 16] = k[j * width + h * hw + d];
                    values[h * L * hw + j * hw + d] = v[j * width + h * hw + d];
                    // Here the panels cut the head's width rather than the positions. With 37
                    // positions, column 20 of position 5 in head 0 lies at 1 * 37 * 16 + 5 * 16 +
                    // 4 = 676.
                    valuePanels[h * L * paddedHw + d / 16 * L * 16 + j * 16 + d % 16] = v[j * width + h * hw + d];
                }
        CpuKernels::scalar().floatsToHalves(panelled.data(), panelled.size(), keyHalves.data());
        CpuKernels::scalar().floatsToHalves(valuePanels.data(), valuePanels.size(), valueHalves.data());
        std::vector<std::size_t> visible(R);
        // How many keys each query may see, itself included. Four rows over four keys see 1, 2, 3
        // and 4; seven over 41 see 35 to 41. The subtraction is unsigned, so a case needs at least
        // as many keys as rows.
        for (std::size_t r = 0; r < R; ++r)
            visible[r] = L - R + r + 1;
        const float scale = 1.0f / std::sqrt(float(hw));
        std::vector<float> results[2];
        int path = 0;
        for (const CpuKernels *kernels : tables()) {
            CpuKernels::Attention at;
            at.queries = q.data();
            at.queryStride = width;
            // Only the pointers of one layout are set, halves or floats, together with the strides
            // that go with them.
            if (decoderLayout) {
                at.keyHalves = keyHalves.data();
                at.keyStride = 16;
                at.keyHeadStride = hw * 16;
                at.keyPanelStride = width * 16;
                at.valueHalves = valueHalves.data();
                at.valueStride = 16;
                at.valuePanelStride = L * 16;
            } else {
                at.keys = keysT.data();
                at.keyStride = keyStride;
                at.keyHeadStride = hw * keyStride;
                at.values = values.data();
                at.valueStride = hw;
            }
            // One stride serves both layouts because the cases in the decoder's layout have heads
            // 32 or 64 wide, which need no padding. At a width of 24, the panels of a head would
            // take L * 32 values.
            at.valueHeadStride = L * hw;
            at.keyCount = L;
            at.visible = causal ? visible.data() : nullptr;
            at.headWidth = hw;
            at.scale = scale;
            // The scratch scores have room for whole panels, 48 a row for 41 keys, while the
            // captured scores are packed at L a row.
            std::vector<float> out(R * width, 0.0f), scores(R * panels * 16), captured(R * L);
            at.out = out.data();
            at.outStride = width;
            for (std::size_t h = 0; h < heads; ++h) {
                // Rows in two calls, as threads take them.
                kernels->attend(at, h, 0, R / 2, scores.data(), h == 1 ? captured.data() : nullptr);
                // Output rows are counted from the start of the matrix, so at.out stays put, but
                // captured rows are counted from the first row of the call, so that pointer moves
                // on by R / 2 rows. Only head 1 is captured; the others pass null.
                kernels->attend(at, h, R / 2, R, scores.data(), h == 1 ? captured.data() + R / 2 * L : nullptr);
            }
            for (std::size_t h = 0; h < heads; ++h)
                for (std::size_t r = 0; r < R; ++r) {
                    const std::size_t seen = causal ? visible[r] : L;
                    std::vector<double> s(seen);
                    double top = -1e300, sum = 0;
                    for (std::size_t j = 0; j < seen; ++j) {
                        for (std::size_t d = 0; d < hw; ++d)
                            s[j] += double(q[r * width + h * hw + d]) * k[j * width + h * hw + d];
                        s[j] *= scale;
                        // The captured scores are those after scaling but before the softmax, so
                        // they are checked before s is overwritten with exponentials.
                        if (h == 1)
                            QVERIFY(std::fabs(captured[r * L + j] - s[j]) <= 1e-5 * (1 + std::fabs(s[j])));
                        top = std::max(top, s[j]);
                    }
                    // Taking off the largest score first keeps each exponent at or below 0:
                    // nothing overflows, and the sum is at least 1. The loop replaces the scores
                    // by weights that are not yet divided by their sum.
                    for (double &x : s)
                        sum += (x = std::exp(x - top));
                    for (std::size_t d = 0; d < hw; ++d) {
                        double expected = 0;
                        for (std::size_t j = 0; j < seen; ++j)
                            expected += s[j] / sum * v[j * width + h * hw + d];
                        QVERIFY2(std::fabs(out[r * width + h * hw + d] - expected) <= 2e-6,
                                 qPrintable(QStringLiteral("%1: head %2 row %3 column %4: %5 against %6")
                                                .arg(kernels->name).arg(h).arg(r).arg(d)
                                                .arg(out[r * width + h * hw + d]).arg(expected)));
                    }
                }
            results[path++] = out;
        }
        if (path == 2)
            QVERIFY(close(results[0], results[1]));
    }

    void elementwiseKernelsMatchTheLibrary()
    {
        // Every float from -90 to 90 in steps that hit no pattern.
        std::vector<float> x;
        for (double v = -90.0; v <= 90.0; v += 0.0137)
            x.push_back(float(v));
        // 88 and -87 are the last values that the check of exp keeps. e^88 is about 1.65e38, under
        // the largest float of 3.4e38, and e^-87 about 1.6e-38, just above the smallest normal one
        // of 1.2e-38.
        x.insert(x.end(), {0.0f, -0.0f, 1e-30f, -1e-30f, 87.0f, -87.0f, 88.0f});
        std::vector<float> results[2][2];
        int path = 0;
        for (const CpuKernels *kernels : tables()) {
            std::vector<float> e(x.size());
            kernels->exp(x.data(), x.size(), e.data());
            for (std::size_t i = 0; i < x.size(); ++i) {
                if (x[i] < -87.0f || x[i] > 88.0f)
                    continue; // held at 2^-126 and e^88 beyond; a softmax never goes there
                const double expected = std::exp(double(x[i]));
                QVERIFY2(std::fabs(e[i] - expected) <= 3e-7 * expected,
                         qPrintable(QStringLiteral("%1: exp(%2) = %3, not %4").arg(kernels->name).arg(x[i]).arg(e[i]).arg(expected)));
            }
            std::vector<float> g = x;
            kernels->gelu(g.data(), g.size());
            for (std::size_t i = 0; i < x.size(); ++i) {
                const double expected = geluReference(x[i]);
                // gelu follows x for large positive values, so the tolerance grows with x: 1e-6 up
                // to a magnitude of 1, and 8e-5 at 80.
                QVERIFY2(std::fabs(g[i] - expected) <= 1e-6 * std::max(1.0, std::fabs(double(x[i]))),
                         qPrintable(QStringLiteral("%1: gelu(%2) = %3, not %4").arg(kernels->name).arg(x[i]).arg(g[i]).arg(expected)));
            }
            results[path][0] = e;
            results[path][1] = g;
            ++path;
        }
        // This covers the inputs that the check of exp skipped as well: out there the tables need
        // not match the library, but they must match each other.
        if (path == 2)
            QVERIFY(close(results[0][0], results[1][0]) && close(results[0][1], results[1][1]));
    }

    void softmaxAndLayerNormMatchDoubles_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("used");
        QTest::newRow("one") << 1 << 1;
        QTest::newRow("under a vector, masked") << 7 << 3;
        QTest::newRow("ragged, masked") << 37 << 29;
        QTest::newRow("model width") << 768 << 768;
        QTest::newRow("audio positions") << 1500 << 1500;
    }

    void softmaxAndLayerNormMatchDoubles()
    {
        QFETCH(int, width);
        QFETCH(int, used);
        const auto W = std::size_t(width), U = std::size_t(used);
        const std::vector<float> x = randomFloats(2 * W, 4.0f, 31), gain = randomFloats(W, 1.0f, 32),
                                 bias = randomFloats(W, 1.0f, 33);
        std::vector<float> results[2][2];
        int path = 0;
        for (const CpuKernels *kernels : tables()) {
            std::vector<float> p(x.begin(), x.begin() + std::ptrdiff_t(W));
            // Works in place on the first row. Only the first U entries share the probability, and
            // those from U to W must come out as zero, whatever they held.
            kernels->softmax(p.data(), U, W);
            double top = -1e300, sum = 0;
            for (std::size_t i = 0; i < U; ++i)
                top = std::max(top, double(x[i]));
            for (std::size_t i = 0; i < U; ++i)
                sum += std::exp(x[i] - top);
            for (std::size_t i = 0; i < W; ++i) {
                const double expected = i < U ? std::exp(x[i] - top) / sum : 0.0;
                QVERIFY2(std::fabs(p[i] - expected) <= 1e-6 * expected + 1e-9,
                         qPrintable(QStringLiteral("%1: softmax[%2] = %3, not %4").arg(kernels->name).arg(i).arg(p[i]).arg(expected)));
            }

            // Two rows of a wider matrix, written into another.
            std::vector<float> out(2 * (W + 1), 999.0f);
            kernels->layerNorm(x.data(), W, 2, W, gain.data(), bias.data(), out.data(), W + 1);
            for (std::size_t r = 0; r < 2; ++r) {
                double mean = 0, variance = 0;
                for (std::size_t i = 0; i < W; ++i)
                    mean += x[r * W + i];
                mean /= double(W);
                for (std::size_t i = 0; i < W; ++i)
                    variance += (x[r * W + i] - mean) * (x[r * W + i] - mean);
                variance /= double(W);
                for (std::size_t i = 0; i < W; ++i) {
                    // The variance is divided by W, not W - 1, and the 1e-5 is added under the
                    // root. With a width of 1, the variance and the deviation are both 0, so the
                    // result is just the bias instead of a division of 0 by 0.
                    const double expected = (x[r * W + i] - mean) / std::sqrt(variance + 1e-5) * gain[i] + bias[i];
                    QVERIFY2(std::fabs(out[r * (W + 1) + i] - expected) <= 1e-5 * (1 + std::fabs(expected)),
                             qPrintable(QStringLiteral("%1: row %2 [%3]").arg(kernels->name).arg(r).arg(i)));
                }
                QCOMPARE(out[r * (W + 1) + W], 999.0f);
            }
            results[path][0] = p;
            results[path][1] = out;
            ++path;
        }
        if (path == 2)
            QVERIFY(close(results[0][0], results[1][0]) && close(results[0][1], results[1][1]));
    }

    // The normaliser of a row of logits: a vocabulary's worth with the
    // rules' -infinity in it, sizes around the vector's and its chunks',
    // one finite value among -infinities, and none at all.
    void logSumExpMatchesDoubles_data()
    {
        QTest::addColumn<int>("count");
        // 0 suppresses nothing, 3 keeps indices 0, 3, 6 and so on, and 1 is a special case that
        // keeps a single value.
        QTest::addColumn<int>("suppressedEvery");
        QTest::newRow("empty") << 0 << 0;
        QTest::newRow("one") << 1 << 0;
        QTest::newRow("under a vector") << 5 << 0;
        QTest::newRow("a chunk and one") << 257 << 3;
        QTest::newRow("vocabulary, suppressed tokens") << 51865 << 7;
        QTest::newRow("one left") << 300 << 1;
    }

    void logSumExpMatchesDoubles()
    {
        QFETCH(int, count);
        QFETCH(int, suppressedEvery);
        const auto n = std::size_t(count);
        const float minusInfinity = -std::numeric_limits<float>::infinity();
        std::vector<float> x = randomFloats(n, 6.0f, 41);
        // A zero ends the loop before the remainder could divide by it. With 1, the remainder is 0
        // for each index, so the second condition does the work and spares only the middle one.
        // That is then set to 3.5, which must also be the result, as the logarithm of a single
        // term of 1 is 0.
        for (std::size_t i = 0; suppressedEvery && i < n; ++i)
            if (i % std::size_t(suppressedEvery) != 0 || (suppressedEvery == 1 && i != n / 2))
                x[i] = minusInfinity;
        if (suppressedEvery == 1)
            x[n / 2] = 3.5f;
        double top = -std::numeric_limits<double>::infinity(), sum = 0;
        for (const float v : x)
            top = std::max(top, double(v));
        for (const float v : x)
            if (v != minusInfinity)
                sum += std::exp(double(v) - top);
        for (const CpuKernels *kernels : tables()) {
            const float got = kernels->logSumExp(x.data(), n);
            if (n == 0) {
                QCOMPARE(got, minusInfinity);
                continue;
            }
            const double expected = top + std::log(sum);
            QVERIFY2(std::fabs(got - expected) <= 1e-6 * (1.0 + std::fabs(expected)),
                     qPrintable(QStringLiteral("%1: %2, not %3").arg(kernels->name).arg(got).arg(expected)));
        }
        // Nine entries more, so that this row is not empty even for a count of 0. Taking the
        // largest off each entry would subtract -infinity from itself and give NaN, where the
        // answer is -infinity.
        std::vector<float> none(n + 9, minusInfinity);
        for (const CpuKernels *kernels : tables())
            QCOMPARE(kernels->logSumExp(none.data(), none.size()), minusInfinity);
    }

    void halvesConvertLikeF16c()
    {
        // Every half there is, and floats at the edges of the halves'
        // range and on their rounding ties.
        std::vector<std::uint16_t> halves(65536);
        // Each index is its own bit pattern, so the checks below can look a half up by its bits.
        for (std::size_t i = 0; i < halves.size(); ++i)
            halves[i] = std::uint16_t(i);
        std::vector<float> floats = randomFloats(1001, 1000.0f, 41);
        // The checks further down find these fifteen values by their distance from the end, so
        // adding or moving one means changing the 15 and the offsets there.
        floats.insert(floats.end(), {0.0f, -0.0f, 1.0f, 65504.0f, 65519.0f, 65520.0f, -1e9f, 1e-8f, 5.96e-8f,
                                     2.98e-8f, 6.1e-5f, 1.0f + 1.0f / 2048.0f, 1.0f + 3.0f / 2048.0f,
                                     std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()});
        std::vector<float> widened[2];
        std::vector<std::uint16_t> narrowed[2];
        int path = 0;
        for (const CpuKernels *kernels : tables()) {
            widened[path].resize(halves.size());
            kernels->halvesToFloats(halves.data(), halves.size(), widened[path].data());
            narrowed[path].resize(floats.size());
            kernels->floatsToHalves(floats.data(), floats.size(), narrowed[path].data());
            ++path;
        }
        // Known patterns pin the scalar path down: 1, -2, the largest finite half, the smallest
        // subnormal (2^-24), infinity and a NaN. The round trip below could not notice an error
        // made alike in both directions.
        QCOMPARE(widened[0][0x3c00], 1.0f);
        QCOMPARE(widened[0][0xc000], -2.0f);
        QCOMPARE(widened[0][0x7bff], 65504.0f);
        QCOMPARE(widened[0][0x0001], 5.9604644775390625e-08f);
        QVERIFY(std::isinf(widened[0][0x7c00]) && std::isnan(widened[0][0x7e00]));
        // Halves widen exactly, so each narrows back to itself.
        std::vector<std::uint16_t> back(halves.size());
        CpuKernels::scalar().floatsToHalves(widened[0].data(), widened[0].size(), back.data());
        for (std::size_t i = 0; i < halves.size(); ++i)
            if (!std::isnan(widened[0][i]))
                QCOMPARE(back[i], halves[i]);
        QCOMPARE(narrowed[0][floats.size() - 15 + 5], std::uint16_t(0x7c00)); // 65520 rounds up to infinity
        QCOMPARE(narrowed[0][floats.size() - 15 + 4], std::uint16_t(0x7bff)); // 65519 down to the largest
        // Halves just above 1 are 1/1024 apart. 1 + 1/2048 lies midway between 0x3c00 and 0x3c01
        // and goes to the even 0x3c00; 1 + 3/2048 lies midway between 0x3c01 and 0x3c02 and goes
        // up to 0x3c02.
        QCOMPARE(narrowed[0][floats.size() - 15 + 11], std::uint16_t(0x3c00)); // the tie goes to even
        QCOMPARE(narrowed[0][floats.size() - 15 + 12], std::uint16_t(0x3c02));
        if (path == 2) {
            QCOMPARE(narrowed[0], narrowed[1]);
            for (std::size_t i = 0; i < halves.size(); ++i)
                if (!std::isnan(widened[0][i]))
                    QCOMPARE(widened[0][i], widened[1][i]);
        }
    }

    void bestIsTheProcessorsOwn()
    {
        // Compared as byte arrays, so that the text of the names counts and not their addresses.
        QCOMPARE(QByteArray(CpuKernels::best().name), QByteArray(CpuFeatures::hasAvx2() ? "avx2" : "scalar"));
    }
};

// Runs the tests without a GUI application, so no display is needed. The include after it brings
// in moc's output, which a class with Q_OBJECT defined in a source file needs.
QTEST_GUILESS_MAIN(CpuKernelsTest)
#include "CpuKernelsTest.moc"
