/*
 * Tests a set of per-sample mixture groups: saving them to numbered YAML files and loading them
 * back, what loading does with missing, empty, foreign, broken and excluded files, uniform and
 * explicit priors, dimension filtering, merging into one group weighted by the priors, removal of
 * samples by blast share, clustering of means, and equality. trainingSample builds a
 * two-population group whose weights split by a blast share. setOf turns a list of shares into a
 * set, one sample per share.
 */
#include "models/CyGmmGroupLoader.h"
#include "models/CyGmmSet.h"
#include "support/TestSupport.h"
#include "support/ModelTestUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace cyt;
using gxtest::mat;

namespace {

// Dimension names shared by every fixture model, so each mean has two columns.
const QStringList xy = {"FSC-A", "SSC-A"};

// A training sample whose blast population holds the given share of the weights.
CyGmmGroup trainingSample(double blastShare, double shift = 0)
{
    CyGmmGroup group;
    // intact takes the rest of the weight, so each sample's weights sum to 1; the shift moves only
    // the first coordinate of both means.
    group.append(gxtest::isotropic("intact", mat({{1 + shift, 1}}), 0.3, 1 - blastShare, xy));
    group.append(gxtest::isotropic("blast", mat({{3 + shift, 2}}), 0.2, blastShare, xy));
    return group;
}

// Sample i is shifted by 0.01 * i, so the groups differ; for example, the fourth intact mean sits
// at (1.03, 1).
CyGmmSet setOf(const std::vector<double>& shares)
{
    CyGmmSet set;
    std::vector<CyGmmGroup> groups;
    for (size_t i = 0; i < shares.size(); ++i)
        groups.push_back(trainingSample(shares[i], 0.01 * double(i)));
    set.setGmms(groups);
    return set;
}

} // namespace

TEST(CyGmmSet, SavedSetLoadsBackEqual)
{
    gxtest::TempEnv env;
    // Twelve samples, so the file index has to reach two digits.
    const CyGmmSet set = setOf({0.1, 0.2, 0.05, 0.1, 0.3, 0.2, 0.1, 0.15, 0.1, 0.2, 0.12, 0.08});
    ASSERT_TRUE(set.save(env.filePath("train"), "train.yml"));

    // Sorted by name: the zero-padded index keeps train-09 ahead of train-10.
    const QStringList files = QDir(env.filePath("train")).entryList({"*.yml"}, QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 12);
    EXPECT_EQ(files.first(), "train-00.yml");
    EXPECT_EQ(files.at(9), "train-09.yml");
    EXPECT_EQ(files.at(10), "train-10.yml");
    EXPECT_EQ(files.last(), "train-11.yml");

    // The constructor only takes the folder; the files are read by load.
    CyGmmSet loaded(env.filePath("train"));
    gxtest::LogCapture log;
    ASSERT_TRUE(loaded.load());
    EXPECT_TRUE(log.contains("GMM set loaded in"));
    EXPECT_EQ(loaded.size(), 12);
    // The sets compare equal even though the loaded groups are named after their files.
    EXPECT_EQ(loaded, set);
    EXPECT_EQ(loaded.gmms().front().name(), "train-00");
    EXPECT_EQ(loaded.gmms().back().name(), "train-11");
}

TEST(CyGmmSet, LoadFailures)
{
    gxtest::TempEnv env;
    gxtest::LogCapture log;
    // A folder that does not exist fails with its own message.
    EXPECT_FALSE(CyGmmSet(env.filePath("missing")).load());
    EXPECT_TRUE(log.contains("I cannot load the GMMs from"));
    EXPECT_TRUE(log.contains("since it is not existing..."));

    // An existing but empty folder fails with a different message.
    QDir().mkpath(env.filePath("empty"));
    EXPECT_FALSE(CyGmmSet(env.filePath("empty")).load());
    EXPECT_TRUE(log.contains("sorry, I could not load the GMMs from: "));

    // Files, but no model files (the extension is matched case-sensitively).
    QDir().mkpath(env.filePath("other"));
    // Opening for writing creates an empty file; the temporary QFile is destroyed and closes it at
    // the end of the statement.
    QFile(env.filePath("other/readme.txt")).open(QIODevice::WriteOnly);
    QFile(env.filePath("other/upper.YML")).open(QIODevice::WriteOnly);
    log.clear();
    EXPECT_FALSE(CyGmmSet(env.filePath("other")).load());
    EXPECT_TRUE(log.contains("Sorry, I could not load the GMM set from"));

    // A broken model file is reported and left out.
    QDir().mkpath(env.filePath("mixed"));
    // One valid model file next to one broken file.
    ASSERT_TRUE(CyGmmGroupLoader(env.filePath("mixed/P001.yml"), trainingSample(0.1)).save());
    QFile broken(env.filePath("mixed/P002.yml"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a model");
    broken.close();
    log.clear();
    CyGmmSet mixed(env.filePath("mixed"));
    // Loading still succeeds when at least one file is good; the bad one is only logged.
    EXPECT_TRUE(mixed.load());
    EXPECT_EQ(mixed.size(), 1);
    EXPECT_TRUE(log.contains("could not load P002.yml"));
}

TEST(CyGmmSet, ExcludedPatientsAreLeftOut)
{
    gxtest::TempEnv env;
    for (const QString& name : {"P001-d15", "P002-d15", "P003-d0"})
        ASSERT_TRUE(CyGmmGroupLoader(env.filePath(name + ".yml"), trainingSample(0.1)).save());

    gxtest::LogCapture log;
    CyGmmSet set(env.path());
    // Files of the named patient are left out, so P002-d15.yml is dropped and the two others stay
    // in name order.
    ASSERT_TRUE(set.load("P002"));
    EXPECT_EQ(set.size(), 2);
    EXPECT_TRUE(log.contains("P002-d15.yml removed from train set"));
    EXPECT_EQ(set.gmms()[1].name(), "P003-d0");

    // Loading again replaces the groups; the name test is case-sensitive.
    ASSERT_TRUE(set.load("p002"));
    // p002 matches no file name, so all three groups come back.
    EXPECT_EQ(set.size(), 3);

    // Only the patient's own file in the folder: nothing is left.
    gxtest::TempEnv single;
    ASSERT_TRUE(CyGmmGroupLoader(single.filePath("P009.yml"), trainingSample(0.1)).save());
    // Leaving out the only file makes load fail.
    EXPECT_FALSE(CyGmmSet(single.path()).load("P009"));
}

TEST(CyGmmSet, PriorsAndDimensions)
{
    CyGmmSet set = setOf({0.1, 0.2, 0.3, 0.4});
    // Without explicit priors every group gets 1/n, here 1/4 for each of four groups.
    EXPECT_EQ(cv::norm(set.k(), mat({{0.25, 0.25, 0.25, 0.25}}), cv::NORM_INF), 0);
    set.setK(mat({{0.1, 0.2, 0.3, 0.4}}));
    EXPECT_EQ(cv::norm(set.k(), mat({{0.1, 0.2, 0.3, 0.4}}), cv::NORM_INF), 0);
    EXPECT_TRUE(CyGmmSet().k().empty());
    EXPECT_TRUE(CyGmmSet().empty());

    EXPECT_EQ(set.dimNames(), xy);
    std::vector<CyGmmGroup> groups = set.gmms();
    // Only the third group is narrowed, yet the set's dimension names change to SSC-A.
    ASSERT_TRUE(groups[2].filterDims({"SSC-A"}));
    set.setGmms(groups);
    EXPECT_EQ(set.dimNames(), QStringList({"SSC-A"}));
    ASSERT_TRUE(set.filterDims({"SSC-A"}));
    EXPECT_EQ(set.gmms()[0].dimNames(), QStringList({"SSC-A"}));
    gxtest::LogCapture log;
    // Dimensions that no model has make filtering fail; the log capture takes the message.
    EXPECT_FALSE(set.filterDims({"CD19", "CD3"}));
}

TEST(CyGmmSet, ToGmmGroupWeighsEveryGroupByItsPrior)
{
    CyGmmSet set = setOf({0.2, 0.4});
    CyGmmGroup extra;
    extra.append(gxtest::isotropic("CD19", mat({{2, 2}}), 0.2, 0.5, xy));
    std::vector<CyGmmGroup> groups = set.gmms();
    groups.push_back(extra);
    set.setGmms(groups);
    // One prior per group, in group order: 0.5, 0.3 and 0.2.
    set.setK(mat({{0.5, 0.3, 0.2}}));

    const CyGmmGroup merged = set.toGmmGroup();
    ASSERT_EQ(merged.groupNames(), QStringList({"intact", "blast", "CD19"}));
    EXPECT_NEAR(merged.sumWeights(), 1.0, 1e-15);
    // Raw weights: intact 0.5 * 0.8 and 0.3 * 0.6, blast 0.5 * 0.2 and 0.3 * 0.4, CD19 0.2 * 0.5;
    // they sum to 0.9.
    const auto intact = merged.group("intact");
    ASSERT_EQ(intact->size(), 2);
    EXPECT_NEAR(intact->weight(0), 0.4 / 0.9, 1e-15);
    EXPECT_NEAR(intact->weight(1), 0.18 / 0.9, 1e-15);
    EXPECT_NEAR(merged.group("blast")->weight(1), 0.12 / 0.9, 1e-15);
    EXPECT_NEAR(merged.group("CD19")->weight(0), 0.1 / 0.9, 1e-15);
    // The set's own models are untouched.
    EXPECT_EQ(set.gmms()[0].groups()[0]->weight(0), 0.8);
}

TEST(CyGmmSet, RemoveInconsistentDropsBlastOutliers)
{
    // Shares 0.10 .. 0.18 and one 0.9: Q1 0.125, Q3 0.175, fence 0.25.
    const std::vector<double> shares = {0.1, 0.11, 0.9, 0.12, 0.13, 0.14, 0.15, 0.16, 0.17, 0.18};
    CyGmmSet set = setOf(shares);
    // Priors 1 to 10 mark the groups, so the removed third sample's prior 3 must go with it.
    set.setK(mat({{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}));
    set.removeInconsistent();
    ASSERT_EQ(set.size(), 9);
    EXPECT_EQ(cv::norm(set.k(), mat({{1, 2, 4, 5, 6, 7, 8, 9, 10}}), cv::NORM_INF), 0);
    for (const CyGmmGroup& group : set.gmms())
        EXPECT_LT(group.group("blast")->sumWeights(), 0.5);

    // Without stored priors only the groups go.
    CyGmmSet plain = setOf(shares);
    plain.removeInconsistent();
    EXPECT_EQ(plain.size(), 9);
    // Without stored priors, k still reports one uniform prior for each of the 9 groups that
    // remain.
    EXPECT_EQ(plain.k().cols, 9);
}

TEST(CyGmmSet, RemoveInconsistentKeepsAllWhenTheFenceIsZero)
{
    // No blast population anywhere: every share is 0.
    CyGmmSet set;
    // Four groups with only an intact population, so no sample has a blast share.
    std::vector<CyGmmGroup> groups(4);
    for (CyGmmGroup& group : groups)
        group.append(gxtest::isotropic("intact", mat({{1, 1}}), 0.3, 1, xy));
    set.setGmms(groups);
    set.removeInconsistent();
    EXPECT_EQ(set.size(), 4);
}

TEST(CyGmmSet, GroupCentersClusterTheMeansPerPosition)
{
    const CyGmmSet set = setOf({0.1, 0.2, 0.3, 0.4});
    const cv::Mat centers = set.groupCenters(1);
    ASSERT_EQ(centers.rows, 2);
    ASSERT_EQ(centers.cols, 2);
    // Position 0 clusters the four intact means 1.00, 1.01, 1.02 and 1.03 on x, which average
    // 1.015; blast y is 2 in every sample.
    EXPECT_NEAR(centers.at<double>(0, 0), 1.015, 1e-6);
    EXPECT_NEAR(centers.at<double>(1, 1), 2, 1e-6);
    // Asking for 10 clusters gives 8 rows, the number of means from 4 samples with 2 populations
    // each.
    EXPECT_EQ(set.groupCenters(10).rows, 8);
}

TEST(CyGmmSet, EqualityIgnoresOrderAndNames)
{
    const CyGmmSet a = setOf({0.1, 0.2});
    CyGmmSet b;
    std::vector<CyGmmGroup> reversed = {a.gmms()[1].copy(), a.gmms()[0].copy()};
    reversed[0].setName("renamed");
    b.setGmms(reversed);
    // Reversed order and a new name on one group still compare equal.
    EXPECT_EQ(a, b);

    CyGmmSet withPriors = a;
    withPriors.setK(mat({{0.5, 0.5}}));
    // A set without stored priors equals one with uniform priors 0.5, 0.5, but different priors
    // such as 0.4, 0.6 make the sets unequal.
    EXPECT_EQ(withPriors, b);
    b.setK(mat({{0.4, 0.6}}));
    EXPECT_NE(withPriors, b);
    EXPECT_NE(a, setOf({0.1}));
}
