/*
 * Tests CyGmmGroupLoader, which writes a CyGmmGroup to an OpenCV FileStorage YAML file and reads
 * it back. A "groups" list names the populations, and keys prefixed with each population's key
 * hold component names, dimension labels, means, a covariance list, weights, event count and
 * maximum values. The tests cover exact round trips and hand-written files with optional parts
 * left out. They also cover skipping unreadable models, refusing damaged or oversized files
 * without a crash, and failed writes that keep the previous file. The last tests cover encoding
 * arbitrary population names as keys and finding a model beside a sample or in a cache folder.
 * Each test works in its own gxtest::TempEnv folder.
 */
#include "config/CyConfig.h"
#include "sample/CyFcsLoader.h"
#include "models/CyGmmGroupLoader.h"
#include "support/TestSupport.h"
#include "support/ModelTestUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

using namespace cyt;
using gxtest::mat;

namespace {

const QStringList xy = {"FSC-A", "SSC-A"};

CyGmmGroup sample()
{
    CyGmmGroup group;
    CyGmm intact = gxtest::makeGmm("intact", mat({{1, 1.5}, {2, 2}}),
                                   {mat({{0.1, 0.01}, {0.01, 0.2}}), mat({{0.3, 0}, {0, 0.1}})},
                                   mat({{0.35, 0.45}}), xy);
    intact.setNumEvents(1234);
    // A mean with seventeen significant digits checks that doubles are written without loss of
    // precision.
    CyGmm blast = gxtest::makeGmm("blast", mat({{3.1234567890123457, 0.1}}),
                                  {mat({{0.05, 0.02}, {0.02, 0.07}})}, mat({{0.2}}), xy);
    blast.setNumEvents(56);
    // Only blast gets explicit maximum values here, including 262144 in the second dimension.
    blast.setMaxVals(mat({{4.5, 262144}}));
    group.append(intact);
    group.append(blast);
    return group;
}

// Opens the protected file operations to the tests.
class LoaderProbe : public CyGmmGroupLoader
{
public:
    using CyGmmGroupLoader::load;
    using CyGmmGroupLoader::save;
};

QString textOf(const QString& path)
{
    return QString::fromUtf8(gxtest::readFile(path));
}

// One hand-written model "p" in the file layout; parts can be left out or replaced.
QString modelFile(
    const QString& weights =
        "pC: !!opencv-matrix\n   rows: 1\n   cols: 2\n   dt: d\n   data: [ 0.25, 0.75 ]\n",
    const QString& maxVals =
        "pMaxVals: !!opencv-matrix\n   rows: 1\n   cols: 1\n   dt: d\n   data: [ 4.5 ]\n",
    const QString& means = "pMu: !!opencv-matrix\n   rows: 2\n   cols: 1\n   dt: d\n   data: [ 1., 2. ]\n")
{
    // Keys are the population key "p" followed by Gmmnames, Labels, Mu, Sigma (one matrix per
    // component), C (weights), NumEvents and MaxVals. The means are 2x1: two components in the
    // single dimension CD19.
    return QStringLiteral("%YAML:1.0\n---\ngroups: [ p ]\npGmmnames: [ a, b ]\npLabels: [ CD19 ]\n") + means +
           "pSigma:\n   - !!opencv-matrix\n      rows: 1\n      cols: 1\n      dt: d\n      data: [ 0.5 ]\n"
           "   - !!opencv-matrix\n      rows: 1\n      cols: 1\n      dt: d\n      data: [ 0.25 ]\n" +
           weights + "pNumEvents: 42.\n" + maxVals;
}

} // namespace

TEST(CyGmmGroupLoader, WrittenFileReadsBackEqual)
{
    gxtest::TempEnv env;
    const QString path = env.filePath("P001.yml");
    const CyGmmGroup group = sample();
    // A loader given both a path and a group is built only to save that group.
    ASSERT_TRUE(CyGmmGroupLoader(path, group).save());

    CyGmmGroupLoader loader(path);
    ASSERT_TRUE(loader.load());
    const CyGmmGroup loaded = loader.gmm();
    // Equality does not compare covariances, so they are checked one by one below.
    EXPECT_EQ(loaded, group);
    ASSERT_EQ(loaded.size(), 2);
    EXPECT_EQ(loaded.groupNames(), QStringList({"intact", "blast"}));
    EXPECT_EQ(loaded.groups()[1]->labelIndex(), 1);
    EXPECT_EQ(loaded.groups()[0]->numEvents(), 1234);
    // The group's own name is not stored in the file.
    EXPECT_TRUE(loaded.name().isEmpty());
    // Matrices round trip bit for bit, covariances included.
    for (int m = 0; m < 2; ++m)
        for (size_t k = 0; k < group.groups()[size_t(m)]->covs().size(); ++k)
            EXPECT_EQ(cv::norm(loaded.groups()[size_t(m)]->covs()[k], group.groups()[size_t(m)]->covs()[k],
                               cv::NORM_INF),
                      0);
    EXPECT_EQ(loaded.groups()[1]->means().at<double>(0, 0), 3.1234567890123457);
}

TEST(CyGmmGroupLoader, FileLayout)
{
    gxtest::TempEnv env;
    const QString path = env.filePath("layout.yml");
    ASSERT_TRUE(CyGmmGroupLoader(path, sample()).save());
    const QString text = textOf(path);
    // The file opens with the OpenCV YAML header and then the groups list in group order.
    EXPECT_TRUE(text.startsWith("%YAML:1.0\n---\ngroups: [ intact, blast ]\n"));

    // OpenCV quotes names with dots; readers take them either way.
    const char* keys[] = {"intactGmmnames: [ \"intact.0\", \"intact.1\" ]",
                          "intactLabels: [ FSC-A, SSC-A ]",
                          "intactMu: !!opencv-matrix",
                          "intactSigma:",
                          "intactC: !!opencv-matrix",
                          "intactNumEvents: 1234.",
                          "intactMaxVals: !!opencv-matrix",
                          "blastGmmnames: [ \"blast.0\" ]",
                          "blastLabels:",
                          "blastMu:",
                          "blastSigma:",
                          "blastC:",
                          "blastNumEvents: 56.",
                          "blastMaxVals:"};
    qsizetype position = 0;
    for (const char* key : keys) {
        // Each key is searched from where the previous one was found, so the keys must appear in
        // this order.
        const qsizetype found = text.indexOf(QLatin1String(key), position);
        EXPECT_GE(found, position) << key;
        // A key that is missing yields -1; the max keeps the search position from moving back, so
        // the following keys are still checked in order.
        position = std::max(position, found);
    }
}

TEST(CyGmmGroupLoader, ReadsAHandWrittenFile)
{
    gxtest::TempEnv env;
    const QString path = env.filePath("hand.yml");
    ASSERT_TRUE(gxtest::writeFile(path, modelFile().toUtf8()));
    CyGmmGroupLoader loader(path);
    ASSERT_TRUE(loader.load());
    const auto gmm = loader.gmm().groups().front();
    EXPECT_EQ(gmm->name(), "p");
    EXPECT_EQ(gmm->gmmNames(), QStringList({"a", "b"}));
    EXPECT_EQ(gmm->dimNames(), QStringList({"CD19"}));
    EXPECT_EQ(cv::norm(gmm->means(), mat({{1}, {2}}), cv::NORM_INF), 0);
    EXPECT_EQ(gmm->covs()[1].at<double>(0, 0), 0.25);
    EXPECT_EQ(cv::norm(gmm->weights(), mat({{0.25, 0.75}}), cv::NORM_INF), 0);
    EXPECT_EQ(gmm->numEvents(), 42);
    EXPECT_EQ(cv::norm(gmm->maxVals(), mat({{4.5}}), cv::NORM_INF), 0);
}

TEST(CyGmmGroupLoader, MissingWeightsAreUniform)
{
    gxtest::TempEnv env;
    const QString path = env.filePath("noweights.yml");
    // An empty weights string leaves out the pC key, so each of the two components gets 1/2.
    ASSERT_TRUE(gxtest::writeFile(path, modelFile(QString()).toUtf8()));
    CyGmmGroupLoader loader(path);
    ASSERT_TRUE(loader.load());
    EXPECT_EQ(cv::norm(loader.gmm().groups().front()->weights(), mat({{0.5, 0.5}}), cv::NORM_INF), 0);
}

TEST(CyGmmGroupLoader, MissingMaxValsAreZerosAndEmptyOnesAreWrittenAsTheRange)
{
    gxtest::TempEnv env;
    const QString path = env.filePath("nomax.yml");
    ASSERT_TRUE(gxtest::writeFile(
        path, modelFile("pC: !!opencv-matrix\n   rows: 1\n   cols: 2\n   dt: d\n   data: [ 0.25, 0.75 ]\n",
                        QString())
                  .toUtf8()));
    CyGmmGroupLoader loader(path);
    ASSERT_TRUE(loader.load());
    // Without a pMaxVals key, maxVals is a single zero, one per dimension.
    EXPECT_EQ(cv::norm(loader.gmm().groups().front()->maxVals(), mat({{0}}), cv::NORM_INF), 0);

    // A node that is not a matrix gives empty maximum values.
    ASSERT_TRUE(gxtest::writeFile(path, modelFile("", "pMaxVals: 3\n").toUtf8()));
    ASSERT_TRUE(loader.load());
    EXPECT_TRUE(loader.gmm().groups().front()->maxVals().empty());

    CyGmmGroup group = sample();
    // An empty maxVals is written as CyConfig's logicleRange in every dimension, so it reads back
    // as that range.
    group.groups()[0]->setMaxVals(cv::Mat());
    const QString written = env.filePath("range.yml");
    ASSERT_TRUE(CyGmmGroupLoader(written, group).save());
    CyGmmGroupLoader reader(written);
    ASSERT_TRUE(reader.load());
    const double range = CyConfig::data().logicleRange;
    EXPECT_EQ(cv::norm(reader.gmm().groups()[0]->maxVals(), mat({{range, range}}), cv::NORM_INF), 0);
}

// A model is written aside and renamed into place: a write cut short (full disk, or a kill)
// never leaves a shortened model file that a later run would read.
TEST(CyGmmGroupLoader, WriteCutShortLeavesTheOldModel)
{
    gxtest::TempEnv env;
    ASSERT_TRUE(QDir().mkpath(env.filePath("models")));
    const QString path = env.filePath("models/P001.yml");
    CyGmmGroup small;
    // This one-population group gives a file smaller than the full sample.
    small.append(*sample().groups().front());
    ASSERT_TRUE(CyGmmGroupLoader(path, small).save());
    const QByteArray before = gxtest::readFile(path);
    ASSERT_TRUE(CyGmmGroupLoader(env.filePath("whole.yml"), sample()).save());
    // The full model needs more than 16 bytes beyond the old file, so the limit below lets the old
    // size through but not the new one.
    ASSERT_GT(gxtest::readFile(env.filePath("whole.yml")).size(), before.size() + 16);
    {
        // Room for the old model, not for the larger new one.
        const gxtest::FileSizeLimit limit(before.size() + 16);
        EXPECT_FALSE(CyGmmGroupLoader(path, sample()).save());
    }
    EXPECT_EQ(gxtest::readFile(path), before);
    // After the failed save only P001.yml remains among the .yml files, so no partly written copy
    // is left in the folder.
    EXPECT_EQ(QDir(env.filePath("models")).entryList({"*.yml"}, QDir::Files), QStringList{"P001.yml"});
    CyGmmGroupLoader reader(path);
    ASSERT_TRUE(reader.load());
    EXPECT_EQ(reader.gmm().groupNames(), QStringList{"intact"});
    // The same model saves whole once there is room.
    ASSERT_TRUE(CyGmmGroupLoader(path, sample()).save());
    ASSERT_TRUE(reader.load());
    EXPECT_EQ(reader.gmm().groupNames(), QStringList({"intact", "blast"}));
}

TEST(CyGmmGroupLoader, ModelsThatCannotBeReadAreSkipped)
{
    gxtest::TempEnv env;
    const QString path = env.filePath("partial.yml");
    const QString sigma =
        "Sigma:\n   - !!opencv-matrix\n      rows: 1\n      cols: 1\n      dt: d\n      data: [ 0.5 ]\n";
    const QString mu = "Mu: !!opencv-matrix\n   rows: 1\n   cols: 1\n   dt: d\n   data: [ 1. ]\n";
    // Three of the four populations are malformed; only "good" should load, with label index 0.
    QString text = "%YAML:1.0\n---\ngroups: [ nomeans, broken, wrongsize, good ]\n";
    // No means at all.
    text += "nomeansGmmnames: [ a ]\nnomeansLabels: [ X ]\nnomeans" + sigma;
    // A matrix map without its data.
    text += "brokenGmmnames: [ a ]\nbrokenLabels: [ X ]\nbrokenMu: !!opencv-matrix\n   rows: 1\n   cols: "
            "1\nbroken" +
            sigma;
    // Two names for one component.
    text += "wrongsizeGmmnames: [ a, b ]\nwrongsizeLabels: [ X ]\nwrongsize" + mu + "wrongsize" + sigma;
    text += "goodGmmnames: [ a ]\ngoodLabels: [ X ]\ngood" + mu + "good" + sigma;
    ASSERT_TRUE(gxtest::writeFile(path, text.toUtf8()));

    gxtest::LogCapture log;
    CyGmmGroupLoader loader(path);
    ASSERT_TRUE(loader.load());
    EXPECT_EQ(loader.gmm().groupNames(), QStringList({"good"}));
    EXPECT_EQ(loader.gmm().groups()[0]->labelIndex(), 0);
    // The good model has no C key, so its single component gets weight 1.
    EXPECT_EQ(loader.gmm().groups()[0]->weight(0), 1.0);
}

TEST(CyGmmGroupLoader, MetadataWarning)
{
    gxtest::TempEnv env;
    const QString path = env.filePath("nometa.yml");
    ASSERT_TRUE(gxtest::writeFile(
        path,
        QString(
            "%YAML:1.0\n---\ngroups: [ p ]\npMu: !!opencv-matrix\n   rows: 1\n   cols: 1\n   dt: d\n"
            "   data: [ 1. ]\npSigma:\n   - !!opencv-matrix\n      rows: 1\n      cols: 1\n      dt: d\n"
            "      data: [ 0.5 ]\npC: !!opencv-matrix\n   rows: 1\n   cols: 1\n   dt: d\n   data: [ 1. ]\n")
            .toUtf8()));
    gxtest::LogCapture log;
    CyGmmGroupLoader loader(path);
    // The load result is not checked; only the warning about missing component names and labels
    // matters.
    loader.load();
    EXPECT_TRUE(log.contains("Sorry I could not read the metadata"));
}

TEST(CyGmmGroupLoader, FilesThatAreNoModelFilesNeverCrash)
{
    gxtest::TempEnv env;
    struct Case
    {
        const char* name;
        const char* text;
        const char* message;
    };
    // Every case must fail to load, leave the group empty and log the listed message. A case with
    // no text is never written, so its file is missing.
    const Case cases[] = {
        {"missing.yml", nullptr, "Sorry, I could not read from: "},
        {"empty.yml", "", "Sorry, I could not read from: "},
        {"garbage.yml", "%YAML:1.0\n---\ngroups: [ a, b\nfoo: {\n", "Sorry, I could not read from: "},
        {"binary.yml", "\x01\x02\x03\xff", "Sorry, I could not read from: "},
        {"nogroups.yml", "%YAML:1.0\n---\nother: 1\n", "nogroups.yml NOT loaded..."},
        {"groupsnotalist.yml", "%YAML:1.0\n---\ngroups: 12\n", "groupsnotalist.yml NOT loaded..."},
        // OpenCV throws std::length_error, not cv::Exception, on an empty key: one such file
        // must not end the process.
        {"emptykey.yml", "%YAML:1.0\n---\ngroups: { : 1 }\n", "Sorry, I could not read from: "},
        {"emptyblockkey.yml", "%YAML:1.0\n---\npMu:\n    rows: 1\n    : 2\n",
         "Sorry, I could not read from: "},
        // About 100 bytes that declare 80 GB of means: refused before anything is allocated.
        {"hugematrix.yml",
         "%YAML:1.0\n---\ngroups: [ p ]\npMu: !!opencv-matrix\n   rows: 100000\n   cols: 100000\n   dt: d\n"
         "   data: [ 1. ]\n",
         "hugematrix.yml NOT loaded..."},
        {"hugecovariance.yml",
         "%YAML:1.0\n---\ngroups: [ p ]\npMu: !!opencv-matrix\n   rows: 1\n   cols: 1\n   dt: d\n   data: [ "
         "1. ]\n"
         "pSigma:\n   - !!opencv-matrix\n      rows: 2000000000\n      cols: 2000000000\n      dt: d\n"
         "      data: [ 0.5 ]\n",
         "hugecovariance.yml NOT loaded..."},
        // Files OpenCV's reader looped on without end (fuzzing findings): a damaged base64 block
        // in bytes that are no text, and short non-text input. Files of this library are UTF-8
        // text without base64 blocks.
        {"base64loop.yml",
         "%YAML:1.0\n---\ngroups: !!binary |[ bla [ps: "
         "[\xfb\xfb\xfb\xfb\xfb\xfb\xfb\xfb========-========"
         "\xfb\xfb\xfb\xfb\xfb\xfb\xfb\xfb\xfb\xfb\xfb\xfb\xfb\xfb\xfb\xfbgroups: [ s: [ "
         "Sigma\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"
         "\xff\xff\xff\xff\xdf\xff\xff\xff\xff\xff"
         "0.1 ]\n",
         "holds bytes that are no text"},
        {"base64.yml", "%YAML:1.0\n---\ngroups: !!binary |\n  AAAA\n",
         "holds base64 blocks, which are not read"},
        {"base64.json", "{ \"groups\": \"$base64$AAAA\" }", "holds base64 blocks, which are not read"},
        {"notext.yml", "%YAML:1.0\n---ML:1.0\ngr\n--oups-\ngyo\xffp", "holds bytes that are no text"},
    };
    for (const Case& c : cases) {
        const QString path = env.filePath(c.name);
        // Only cases with text get a file on disk.
        if (c.text)
            ASSERT_TRUE(gxtest::writeFile(path, QByteArray(c.text)));
        gxtest::LogCapture log;
        CyGmmGroupLoader loader(path);
        EXPECT_FALSE(loader.load()) << c.name;
        EXPECT_TRUE(loader.gmm().isEmpty()) << c.name;
        EXPECT_TRUE(log.contains(c.message)) << c.name;
    }
}

TEST(CyGmmGroupLoader, WritingFailuresAreReported)
{
    gxtest::TempEnv env;
    gxtest::LogCapture log;
    // An empty group is refused before anything is written.
    EXPECT_FALSE(CyGmmGroupLoader(env.filePath("empty.yml"), CyGmmGroup()).save());
    EXPECT_TRUE(log.contains("cannot write empty gmm group"));

    // Two populations whose keys would be one: no file, and false.
    CyGmmGroup group = sample();
    group.groups()[0]->setName("CD19+");
    group.groups()[1]->setName("CD19_x002b_");
    // The two names encode to the same key, so the save is refused and no file is created.
    EXPECT_FALSE(CyGmmGroupLoader(env.filePath("clash.yml"), group).save());
    EXPECT_FALSE(QFileInfo::exists(env.filePath("clash.yml")));
    EXPECT_TRUE(log.contains("two populations share the key"));

    // A model without components cannot be written, so neither can the group.
    CyGmmGroup withEmpty = sample();
    CyGmm empty;
    empty.setName("none");
    withEmpty.append(empty);
    // The group is refused as a whole because one of its models has no components.
    EXPECT_FALSE(CyGmmGroupLoader(env.filePath("withempty.yml"), withEmpty).save());
    EXPECT_TRUE(log.contains("cannot write empty gmm"));

    // A path in a folder that does not exist makes the save return false.
    EXPECT_FALSE(CyGmmGroupLoader(env.filePath("no/such/folder/x.yml"), sample()).save());
}

// Gate names are whatever the operator typed; every one must survive a model file.
TEST(CyGmmGroupLoader, AnyPopulationNameRoundTrips)
{
    gxtest::TempEnv env;
    // The names include spaces, punctuation, slashes, colons, dots, quotes, a backslash, non-ASCII
    // text and a leading dash. Each one must save, reload equal and keep its exact spelling.
    const QStringList names = {"CD19+",    "CD45 (dim)", "7-AAD neg", "blast/CD34+", "\u00e4rger",
                               "-leading", "a:b",        "x.y",       "_x002b_",
                               "say \"hi\"", "\"quoted\"", "'single'", "\"", "it's", "back\\slash"};
    for (const QString& name : names) {
        CyGmmGroup group = sample();
        group.groups()[1]->setName(name);
        const QString path = env.filePath("roundtrip.yml");
        ASSERT_TRUE(CyGmmGroupLoader(path, group).save()) << name.toStdString();
        CyGmmGroupLoader loader(path);
        ASSERT_TRUE(loader.load()) << name.toStdString();
        EXPECT_EQ(loader.gmm(), group) << name.toStdString();
        EXPECT_EQ(loader.gmm().groupNames(), group.groupNames()) << name.toStdString();
    }
    // Names that were keys already keep them, so model files written before still load.
    CyGmmGroup plain = sample();
    const QString path = env.filePath("plain.yml");
    ASSERT_TRUE(CyGmmGroupLoader(path, plain).save());
    // A name that is already a plain key appears unchanged as the prefix of its keys.
    for (const QString& name : plain.groupNames())
        EXPECT_TRUE(textOf(path).contains(name + "Gmmnames")) << name.toStdString();
}

TEST(CyGmmGroupLoader, NamesThatLookLikeStructureStayNames)
{
    gxtest::TempEnv env;
    CyGmmGroup group = sample();
    // Component and dimension names that look like a YAML sequence, a map or a number must read
    // back as the same strings.
    group.groups()[0]->setGmmNames({"[x", "12"});
    group.groups()[0]->setDimNames({"{FSC-A}", "SSC A"});
    const QString path = env.filePath("names.yml");
    ASSERT_TRUE(CyGmmGroupLoader(path, group).save());
    CyGmmGroupLoader loader(path);
    ASSERT_TRUE(loader.load());
    EXPECT_EQ(loader.gmm(), group);
}

TEST(CyGmmGroupLoader, LoadFromExperimentPath)
{
    gxtest::TempEnv env;
    const QString fcs = env.filePath("sample.fcs");
    // No model file exists yet, so the result is an empty group.
    EXPECT_TRUE(CyGmmGroupLoader::loadFromExperimentPath(fcs, "P001").isEmpty());

    // Without a cache folder the model lies beside the sample.
    ASSERT_TRUE(CyGmmGroupLoader(fcs + ".yml", sample()).save());
    gxtest::LogCapture log;
    EXPECT_EQ(CyGmmGroupLoader::loadFromExperimentPath(fcs, "P001"), sample());
    EXPECT_TRUE(log.contains("gmm loaded in"));

    const QString cache = env.filePath("cache");
    QDir().mkpath(cache);
    // Once a cache folder is given, the file beside the sample is not used, and the cache holds
    // nothing yet.
    EXPECT_TRUE(CyGmmGroupLoader::loadFromExperimentPath(fcs, "P001", cache).isEmpty());
    // In the cache, the file name is the experiment name, a dash and the sample file name,
    // followed by ".yml".
    ASSERT_TRUE(CyGmmGroupLoader(QDir(cache).filePath("P001-sample.fcs.yml"), sample()).save());
    EXPECT_EQ(CyGmmGroupLoader::loadFromExperimentPath(fcs, "P001", cache), sample());
}

TEST(CyGmmGroupLoader, ProtectedFileOperations)
{
    gxtest::TempEnv env;
    const QString path = env.filePath("direct.yml");
    // The protected static forms take the path directly: save returns success, and load returns
    // the group itself.
    EXPECT_TRUE(LoaderProbe::save(path, sample()));
    EXPECT_EQ(LoaderProbe::load(path), sample());
}

TEST(CyGmmGroupLoader, TheFcsLoaderAttachesTheStoredModel)
{
    gxtest::TempEnv env;
    const QString fcs = env.filePath("demo.fcs");
    ASSERT_TRUE(QFile::copy(QDir(gxtest::testDataDir()).filePath("demo.fcs"), fcs));
    ASSERT_TRUE(CyGmmGroupLoader(fcs + ".yml", sample()).save());

    CyFcsLoader loader(fcs);
    // With model loading on, the loader reads the group stored beside the FCS file and attaches it
    // to the sample data.
    loader.setLoadGmm(true);
    ASSERT_TRUE(loader.load());
    ASSERT_NE(loader.data(), nullptr);
    EXPECT_EQ(loader.data()->gmm(), sample());

    CyFcsLoader without(fcs);
    without.setLoadGmm(false);
    ASSERT_TRUE(without.load());
    // With model loading off, the data carries an empty group even though the model file exists.
    EXPECT_TRUE(without.data()->gmm().isEmpty());
}
