/*
 * Tests CyGmmGroup, an ordered list of named CyGmm models held through shared pointers, each
 * numbered by its position through labelIndex. Appending a model stores a copy of it. Appending
 * another group merges models whose names match apart from case and spacing, and copies the rest.
 * Weight sums, normalisation, balancing by event counts, merging into one CyGmm, densities,
 * dimension filtering and transforms act on each member model in turn.
 */
#include "models/CyGmmGroup.h"
#include "support/TestSupport.h"
#include "support/ModelTestUtils.h"

using namespace cyt;
using gxtest::mat;

namespace {

const QStringList xy = {"FSC-A", "SSC-A"};

CyGmm population(const QString& name, double x, double weight, double numEvents = 0)
{
    // One component at (x, x) with variance 0.2^2 = 0.04 per dimension, as the doubled covariance
    // of 0.16 further down shows.
    CyGmm gmm = gxtest::isotropic(name, mat({{x, x}}), 0.2, weight, xy);
    gmm.setNumEvents(numEvents);
    return gmm;
}

CyGmmGroup sample()
{
    CyGmmGroup group;
    // The weights 0.6 and 0.4 sum to one, and the event counts 300 and 100 drive the balance test.
    group.append(population("intact", 1, 0.6, 300));
    group.append(population("blast", 3, 0.4, 100));
    return group;
}

} // namespace

TEST(CyGmmGroup, AppendCopiesAndNumbersTheModels)
{
    CyGmm gmm = population("blast", 3, 1);
    CyGmmGroup group;
    group.append(population("intact", 1, 1));
    // The group stores a copy: only that copy gets label index 1, and the later edit to gmm does
    // not reach it.
    group.append(gmm);
    ASSERT_EQ(group.size(), 2);
    EXPECT_FALSE(group.isEmpty());
    EXPECT_EQ(group.groups()[0]->labelIndex(), 0);
    EXPECT_EQ(group.groups()[1]->labelIndex(), 1);
    EXPECT_EQ(gmm.labelIndex(), 255);
    gmm.means().at<double>(0, 0) = 9;
    EXPECT_EQ(group.groups()[1]->means().at<double>(0, 0), 3);
    EXPECT_EQ(group.groupNames(), QStringList({"intact", "blast"}));
    EXPECT_EQ(group.dimNames(), xy);
    EXPECT_TRUE(CyGmmGroup().dimNames().isEmpty());
}

TEST(CyGmmGroup, LookupByName)
{
    const CyGmmGroup group = sample();
    EXPECT_TRUE(group.contains("BLAST"));
    EXPECT_FALSE(group.contains("CD19"));
    // Name lookup ignores case and spaces, so "Blast" and "b last" both find index 1.
    EXPECT_EQ(group.groupIndex("Blast"), 1);
    EXPECT_EQ(group.groupIndex("b last"), 1);
    EXPECT_EQ(group.groupIndex("CD19"), -1);
    EXPECT_EQ(group.group("blast"), group.groups()[1]);

    // An unknown name gives a new empty model instead of a null pointer, and nothing is added to
    // the group.
    const auto missing = group.group("CD19");
    ASSERT_NE(missing, nullptr);
    EXPECT_TRUE(missing->isEmpty());
    EXPECT_EQ(group.size(), 2);
}

TEST(CyGmmGroup, AppendGroupMergesKnownAndCopiesNewPopulations)
{
    CyGmmGroup group = sample();
    CyGmmGroup other;
    other.append(population("Blast", 3.2, 0.5, 10));
    other.append(population("CD19", 2, 0.5, 20));

    // "Blast" is merged into "blast" with its weight halved (0.5 x 0.5 = 0.25), and the event
    // counts add, 100 + 10. "CD19" is new, so it is copied unchanged and numbered 2.
    group.append(other, 0.5);
    ASSERT_EQ(group.size(), 3);
    const auto blast = group.group("blast");
    EXPECT_EQ(blast->size(), 2);
    // A known population is merged with its weights times the factor.
    EXPECT_EQ(cv::norm(blast->weights(), mat({{0.4, 0.25}}), cv::NORM_INF), 0);
    EXPECT_EQ(blast->numEvents(), 110);
    // A new one is copied with its weights unchanged.
    const auto cd19 = group.group("CD19");
    EXPECT_EQ(cd19->weight(0), 0.5);
    EXPECT_EQ(cd19->labelIndex(), 2);
}

TEST(CyGmmGroup, WeightsSumNormaliseAndBalance)
{
    CyGmmGroup group = sample();
    EXPECT_DOUBLE_EQ(group.sumWeights(), 1.0);
    group.groups()[0]->setWeights(mat({{3}}));
    // The weights 3 and 0.4 sum to 3.4, and each is divided by that sum.
    group.normWeights();
    EXPECT_DOUBLE_EQ(group.groups()[0]->weight(0), 3 / 3.4);
    EXPECT_DOUBLE_EQ(group.sumWeights(), 1.0);

    // Weights by event counts: 300 * 0.6 against 100 * 0.4.
    CyGmmGroup balanced = sample();
    // Each weight is multiplied by its event count and then normalised: 180 / (180 + 40) and 40 /
    // 220.
    balanced.balance();
    EXPECT_DOUBLE_EQ(balanced.groups()[0]->weight(0), 180.0 / 220);
    EXPECT_DOUBLE_EQ(balanced.groups()[1]->weight(0), 40.0 / 220);

    // Nothing to normalise stays as it is.
    CyGmmGroup zero;
    zero.append(population("a", 1, 0));
    // A weight sum of zero leaves the weights untouched rather than dividing by zero.
    zero.normWeights();
    EXPECT_EQ(zero.groups()[0]->weight(0), 0);
}

TEST(CyGmmGroup, ToGmmMergesAllComponents)
{
    CyGmmGroup group = sample();
    group.groups()[1]->setWeights(mat({{1.4}}));
    group.setName("P001");
    // The weights 0.6 and 1.4 sum to 2, so the merged model gets 0.3 and 0.7 and takes the group's
    // name. The group's own weights are unchanged.
    const CyGmm merged = group.toGmm();
    EXPECT_EQ(merged.size(), 2);
    EXPECT_EQ(merged.name(), "P001");
    EXPECT_EQ(merged.gmmNames(), QStringList({"intact.0", "blast.0"}));
    EXPECT_DOUBLE_EQ(merged.weight(0), 0.3);
    EXPECT_DOUBLE_EQ(merged.weight(1), 0.7);
    EXPECT_EQ(cv::norm(merged.means(), mat({{1, 1}, {3, 3}}), cv::NORM_INF), 0);
    EXPECT_DOUBLE_EQ(group.groups()[1]->weight(0), 1.4);
}

TEST(CyGmmGroup, PdfsPerModel)
{
    const CyGmmGroup group = sample();
    cv::Mat X32 = (cv::Mat_<float>(3, 2) << 1, 1, 3, 3, 2, 2);
    // The float events are taken as doubles, so each entry must equal the model's own pdfs on the
    // widened input exactly.
    const std::vector<cv::Mat> pdfs = group.pdfs(X32);
    ASSERT_EQ(pdfs.size(), 2u);
    cv::Mat X64;
    X32.convertTo(X64, CV_64F);
    EXPECT_EQ(cv::norm(pdfs[1], group.groups()[1]->pdfs(X64), cv::NORM_INF), 0);
    // The intact model, centred at (1, 1), is denser at its centre than at (3, 3).
    EXPECT_GT(pdfs[0].at<double>(0), pdfs[0].at<double>(1));
}

TEST(CyGmmGroup, FilterDimsTransformAndTranslate)
{
    CyGmmGroup group = sample();
    group.groups()[0]->setDimNames({"CD34", "SSC-A"});
    gxtest::LogCapture log;
    // Every model is tried; the result is false because one fails.
    EXPECT_FALSE(group.filterDims({"FSC-A"}));
    EXPECT_EQ(group.groups()[0]->dimNames(), QStringList({"CD34", "SSC-A"}));
    EXPECT_EQ(group.groups()[1]->dimNames(), QStringList({"FSC-A"}));
    EXPECT_EQ(group.groups()[1]->means().cols, 1);

    CyGmmGroup moved = sample();
    moved.translate(mat({{1, 0}}));
    moved.transform(cv::Mat::eye(2, 2, CV_64F) * 2, cv::Mat());
    // (3, 3) translated by (1, 0) gives (4, 3), and the transform 2I then gives (8, 6); the
    // variance scales by 4, from 0.04 to 0.16.
    EXPECT_EQ(cv::norm(moved.groups()[1]->means(), mat({{8, 6}}), cv::NORM_INF), 0);
    EXPECT_DOUBLE_EQ(moved.groups()[1]->covs()[0].at<double>(0, 0), 0.16);
}

TEST(CyGmmGroup, CopyToStringAndEquality)
{
    const CyGmmGroup group = sample();
    const CyGmmGroup shared = group;
    const CyGmmGroup deep = group.copy();
    EXPECT_EQ(deep, group);
    deep.groups()[0]->setWeights(mat({{0.1}}));
    EXPECT_NE(deep, group);
    // A plain copy shares the same model pointers, whereas copy() gave deep models that can be
    // changed apart.
    EXPECT_EQ(shared.groups()[0], group.groups()[0]);

    // Each model prints as its name in brackets followed by its component names, one line per
    // model.
    EXPECT_EQ(group.toString(), "[intact] intact.0 \n[blast] blast.0 \n");
    CyGmmGroup shorter;
    shorter.append(population("intact", 1, 0.6));
    EXPECT_NE(shorter, group);
}
