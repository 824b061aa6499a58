/*
 * Tests how CyUmapCache stores a UMAP embedding and its per-event labels as a PNG of integers, and
 * how it reads that form back. Each test writes a file with save() or CyCv::mat2Png into a
 * temporary folder, then reads it with load() and compares against the source matrices within a
 * rounding tolerance. The final tests move on to CyFcsData: setUmap() appends the embedding
 * columns to the event matrix when the row counts match, and the loader attaches a cache found
 * beside the sample.
 */
#include "umap/CyUmapCache.h"

#include "sample/CyFcsData.h"
#include "sample/CyFcsLoader.h"
#include "services/CyCv.h"
#include "support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <random>
#include <utility>

using cyt::CyUmapCache;

namespace {

constexpr double kQuantum = 6.56137999612838e-05;

// Uses EXPECT rather than ASSERT, so a failed load is reported but the loader's data is still
// returned. GMM loading is switched off so only the events and any UMAP cache are read.
std::shared_ptr<cyt::CyFcsData> loadDemo(const QString& path)
{
    cyt::CyFcsLoader loader(path);
    loader.setLoadGmm(false);
    EXPECT_TRUE(loader.load());
    return loader.data();
}

cv::Mat randomEmbedding(int rows, int cols, float low, float high)
{
    cv::Mat embedding(rows, cols, CV_32F);
    // The fixed seed gives the same values on every run, so tolerances and failures can be
    // reproduced.
    cv::RNG generator(7);
    generator.fill(embedding, cv::RNG::UNIFORM, low, high);
    return embedding;
}

cv::Mat sequenceLabels(int rows)
{
    cv::Mat labels(rows, 1, CV_32S);
    // Mixes 255 with the values 0 to 4, e.g. row 0 gives 255, row 1 gives 1, row 7 gives 255 and
    // row 10 gives 0.
    for (int row = 0; row < rows; ++row)
        labels.at<int>(row) = row % 7 == 0 ? 255 : row % 5;
    return labels;
}

TEST(CyUmapCache, EmptyCache)
{
    const CyUmapCache cache;
    EXPECT_TRUE(cache.path().isEmpty());
    EXPECT_TRUE(cache.embedding().empty());
    EXPECT_TRUE(cache.labels().empty());
    EXPECT_TRUE(cache.columnNames().isEmpty());
}

TEST(CyUmapCache, PngRoundTrip)
{
    gxtest::TempEnv env;
    const cv::Mat embedding = randomEmbedding(300, 2, 0.1f, 4.4f);
    const cv::Mat labels = sequenceLabels(300);
    const QString path = env.filePath(QStringLiteral("sample.fcs.png"));
    ASSERT_TRUE(CyUmapCache(embedding, labels).save(path));

    CyUmapCache cache;
    ASSERT_TRUE(cache.load(path));
    EXPECT_EQ(cache.path(), path);
    ASSERT_EQ(cache.embedding().rows, 300);
    ASSERT_EQ(cache.embedding().cols, 2);
    EXPECT_EQ(cache.embedding().type(), CV_32F);
    // Rounding to the nearest step can be off by at most half a step; 1e-6 covers float error.
    EXPECT_LE(cv::norm(cache.embedding(), embedding, cv::NORM_INF), kQuantum / 2 + 1e-6);
    EXPECT_EQ(cache.labels().type(), CV_32S);
    EXPECT_EQ(cv::norm(cache.labels(), labels, cv::NORM_INF), 0.0);
    EXPECT_EQ(cache.columnNames(), (QList<QString>{QStringLiteral("UMAP 0"), QStringLiteral("UMAP 1")}));
}

TEST(CyUmapCache, ReadsTheQuantisedIntegerForm)
{
    // Written independently of save(): integers with their first and third byte swapped.
    gxtest::TempEnv env;
    cv::Mat stored = (cv::Mat_<int>(3, 4) << 0, 65535, 100, 3, 32768, 1, 2, 255, 7, 0, 65535, 1);
    cv::Mat swapped = stored.clone();
    for (int index = 0; index < static_cast<int>(swapped.total()); ++index) {
        uchar* bytes = swapped.data + 4 * index;
        std::swap(bytes[0], bytes[2]);
    }
    const QString path = env.filePath(QStringLiteral("cache.png"));
    ASSERT_TRUE(cyt::CyCv::mat2Png(swapped, path));

    CyUmapCache cache;
    ASSERT_TRUE(cache.load(path));
    ASSERT_EQ(cache.embedding().cols, 3);
    // With no mapping stored in the file, integers are read on the default range starting at 0.1.
    EXPECT_NEAR(cache.embedding().at<float>(0, 0), 0.1, 1e-6);
    EXPECT_NEAR(cache.embedding().at<float>(0, 1), 0.1 + 65535 * kQuantum, 1e-5);
    EXPECT_NEAR(cache.embedding().at<float>(0, 1), 4.4, 1e-4);
    EXPECT_NEAR(cache.embedding().at<float>(1, 0), 0.1 + 32768 * kQuantum, 1e-5);
    EXPECT_EQ(cache.labels().at<int>(0), 3);
    EXPECT_EQ(cache.labels().at<int>(1), 255);
    EXPECT_EQ(cache.labels().at<int>(2), 1);
    // One column name per embedding column, not counting the label column.
    EXPECT_EQ(cache.columnNames().size(), 3);
}

// UMAP coordinates are not display units: each column keeps its own range through the file.
TEST(CyUmapCache, KeepsEmbeddingsOfAnySpan)
{
    struct Case
    {
        const char* name;
        float low;
        float high;
    };
    const Case cases[] = {
        {"umap", -12.0f, 15.0f},   {"display", 0.1f, 4.4f}, {"narrow", -0.001f, 0.002f},
        {"far", 1000.0f, 1005.0f}, {"wide", -5e4f, 7e4f},
    };
    gxtest::TempEnv env;
    for (const Case& c : cases) {
        cv::Mat embedding = randomEmbedding(2000, 2, c.low, c.high);
        // The ends themselves, and a second column on another range.
        embedding.at<float>(0, 0) = c.low;
        embedding.at<float>(1, 0) = c.high;
        // Halves the second column and shifts it by 3, so each column has a different range to
        // keep.
        embedding.col(1) = embedding.col(1) * 0.5 + 3.0;
        const QString path = env.filePath(QStringLiteral("%1.png").arg(c.name));
        ASSERT_TRUE(CyUmapCache(embedding, sequenceLabels(2000)).save(path)) << c.name;

        CyUmapCache cache;
        ASSERT_TRUE(cache.load(path)) << c.name;
        ASSERT_EQ(cache.embedding().size(), embedding.size()) << c.name;
        for (int column = 0; column < 2; ++column) {
            double low = 0;
            double high = 0;
            cv::minMaxLoc(embedding.col(column), &low, &high);
            const double error = cv::norm(cache.embedding().col(column), embedding.col(column), cv::NORM_INF);
            // Allowed error is 0.1% of the column's own span, e.g. about 120 for the "wide" case
            // whose span is 1.2e5.
            EXPECT_LE(error, 0.001 * (high - low)) << c.name << " column " << column;
        }
        EXPECT_EQ(cv::norm(cache.labels(), sequenceLabels(2000), cv::NORM_INF), 0.0) << c.name;
    }

    // A constant column has no span to lose.
    const cv::Mat constant(10, 2, CV_32F, cv::Scalar(-7.25f));
    const QString path = env.filePath(QStringLiteral("constant.png"));
    ASSERT_TRUE(CyUmapCache(constant, cv::Mat()).save(path));
    CyUmapCache cache;
    ASSERT_TRUE(cache.load(path));
    // The round trip must be exact when the column has a single value.
    EXPECT_EQ(cv::norm(cache.embedding(), constant, cv::NORM_INF), 0.0);
}

TEST(CyUmapCache, RefusesEmbeddingsThatAreNotFinite)
{
    gxtest::TempEnv env;
    cv::Mat embedding = randomEmbedding(20, 2, -1.0f, 1.0f);
    embedding.at<float>(3, 1) = std::numeric_limits<float>::quiet_NaN();
    gxtest::LogCapture log;
    EXPECT_FALSE(CyUmapCache(embedding, cv::Mat()).save(env.filePath(QStringLiteral("nan.png"))));
    EXPECT_TRUE(log.contains("not finite"));
    // A refused save must not leave a partial file behind.
    EXPECT_FALSE(QFile::exists(env.filePath(QStringLiteral("nan.png"))));
}

// A file whose mapping does not fit its matrix cannot give coordinates.
TEST(CyUmapCache, MappingThatDoesNotFitLoadsNothing)
{
    gxtest::TempEnv env;
    const cv::Mat stored = (cv::Mat_<int>(2, 3) << 0, 65535, 1, 100, 200, 2);
    // The stored matrix has two embedding columns: a single entry, a non-numeric scale, a missing
    // scale and text that is not JSON must each be rejected.
    const char* const mappings[] = {
        R"({"offset": [0], "scale": [1]})",
        R"({"offset": [0, 1], "scale": [1, "x"]})",
        R"({"offset": [0, 1]})",
        "not json",
    };
    for (const char* mapping : mappings) {
        const QString path = env.filePath(QStringLiteral("mapped.png"));
        ASSERT_TRUE(
            cyt::CyCv::mat2Png(stored, path, {{QStringLiteral("embedding"), QString::fromUtf8(mapping)}}));
        gxtest::LogCapture log;
        CyUmapCache cache;
        // Each failure clears the embedding and logs "does not fit" rather than returning
        // coordinates.
        EXPECT_FALSE(cache.load(path)) << mapping;
        EXPECT_TRUE(cache.embedding().empty()) << mapping;
        EXPECT_TRUE(log.contains("does not fit")) << mapping;
    }
}

TEST(CyUmapCache, MissingOrBrokenFilesLoadNothing)
{
    gxtest::TempEnv env;
    CyUmapCache cache(randomEmbedding(5, 2, 1.0f, 2.0f), cv::Mat());
    EXPECT_FALSE(cache.load(env.filePath(QStringLiteral("missing.png"))));
    // load() records the path even when the file is missing, and the embedding left over from the
    // constructor is cleared.
    EXPECT_EQ(cache.path(), env.filePath(QStringLiteral("missing.png")));
    EXPECT_TRUE(cache.embedding().empty());

    QFile junk(env.filePath(QStringLiteral("junk.png")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a png at all");
    junk.close();
    EXPECT_FALSE(cache.load(junk.fileName()));
    EXPECT_TRUE(cache.labels().empty());

    // Saving fails for an empty cache, and for labels whose row count (4) differs from the
    // embedding's (5).
    EXPECT_FALSE(CyUmapCache().save(env.filePath(QStringLiteral("nothing.png"))));
    EXPECT_FALSE(CyUmapCache(randomEmbedding(5, 2, 1.0f, 2.0f), sequenceLabels(4))
                     .save(env.filePath(QStringLiteral("mismatch.png"))));
}

TEST(CyUmapCache, SetUmapAppendsTheEmbeddingColumns)
{
    gxtest::TempEnv env;
    const std::shared_ptr<cyt::CyFcsData> data = loadDemo(gxtest::demoFcs());
    ASSERT_EQ(data->data().rows, 1000);
    const int columns = data->data().cols;
    const size_t params = data->header().params().size();

    auto cache = std::make_shared<CyUmapCache>(randomEmbedding(1000, 2, 0.5f, 3.0f), sequenceLabels(1000));
    gxtest::LogCapture log;
    data->setUmap(cache);
    EXPECT_FALSE(log.contains("could not load umap"));
    EXPECT_EQ(data->umap(), cache);
    ASSERT_EQ(data->data().cols, columns + 2);
    ASSERT_EQ(data->header().params().size(), params + 2);
    EXPECT_EQ(data->header().param(columns).name(), "UMAP 0");
    EXPECT_EQ(data->header().param(columns + 1).name(), "UMAP 1");
    // The labels are passed to the data unchanged.
    EXPECT_EQ(cv::norm(data->umapLabels(), sequenceLabels(1000), cv::NORM_INF), 0.0);
    double low = 0, high = 0;
    cv::minMaxLoc(data->data().colRange(columns, columns + 2), &low, &high);
    EXPECT_NEAR(low, 0.0, 1e-5);
    // The appended columns are not the raw 0.5 to 3.0 values: the test expects their combined
    // minimum and maximum to be 0 and 4.5.
    EXPECT_NEAR(high, 4.5, 1e-5);
}

TEST(CyUmapCache, SetUmapWarnsWhenTheEventsChanged)
{
    gxtest::TempEnv env;
    const std::shared_ptr<cyt::CyFcsData> data = loadDemo(gxtest::demoFcs());
    const int columns = data->data().cols;
    gxtest::LogCapture log;
    // 999 rows against the sample's 1000 events triggers the warning.
    data->setUmap(std::make_shared<CyUmapCache>(randomEmbedding(999, 2, 0.5f, 3.0f), cv::Mat()));
    EXPECT_TRUE(log.contains("could not load umap because the # of events changed..."));
    EXPECT_EQ(data->data().cols, columns);
    // The cache is kept even though no columns were appended.
    ASSERT_NE(data->umap(), nullptr);

    log.clear();
    // Clearing the cache clears the labels too, and does not warn.
    data->setUmap(nullptr);
    EXPECT_FALSE(log.contains("could not load umap"));
    EXPECT_EQ(data->umap(), nullptr);
    EXPECT_TRUE(data->umapLabels().empty());
    EXPECT_EQ(data->data().cols, columns);
}

TEST(CyUmapCache, LoaderAttachesTheCacheBesideTheSample)
{
    gxtest::TempEnv env;
    const QString sample = env.filePath(QStringLiteral("demo.fcs"));
    ASSERT_TRUE(QFile::copy(gxtest::demoFcs(), sample));
    const int columns = loadDemo(sample)->data().cols;
    ASSERT_TRUE(
        CyUmapCache(randomEmbedding(1000, 2, 0.5f, 3.0f), sequenceLabels(1000)).save(sample + ".png"));

    const std::shared_ptr<cyt::CyFcsData> data = loadDemo(sample);
    ASSERT_NE(data->umap(), nullptr);
    EXPECT_EQ(data->umap()->path(), sample + ".png");
    // The loader appends the two embedding columns, as setUmap() does.
    EXPECT_EQ(data->data().cols, columns + 2);
    EXPECT_EQ(cv::norm(data->umapLabels(), sequenceLabels(1000), cv::NORM_INF), 0.0);
}

} // namespace
