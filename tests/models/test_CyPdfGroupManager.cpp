/*
 * Tests the manager that turns per-population densities into one label per event. The tests cover
 * mixing component densities by their weights, picking the most probable population with ties
 * going to the earlier one and 255 for events no population explains, building event groups from a
 * saved profile or from the model alone, and two blast-cleaning steps, one by distance and one by
 * clusters. ManagerProbe exposes the protected helpers, and blastCase sets labels by hand so the
 * cleaning can be checked event by event. The last test runs the whole path: per-sample models are
 * saved as a set, loaded with one patient left out, merged, and used to label a new simulated
 * sample.
 */
#include "config/CyConfig.h"
#include "models/CyGmmGroupLoader.h"
#include "models/CyGmmSet.h"
#include "models/CyPdfGroupManager.h"
#include "support/TestSupport.h"
#include "support/ModelTestUtils.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace cyt;
using gxtest::mat;

namespace {

const QStringList xy = {"FSC-A", "SSC-A"};

// Opens the protected helpers to the tests.
class ManagerProbe : public CyPdfGroupManager
{
public:
    using CyPdfGroupManager::cleanBlasts;
    using CyPdfGroupManager::cleanBlastsUmap;
    using CyPdfGroupManager::CyPdfGroupManager;
    using CyPdfGroupManager::mixGmms;
};

// intact around (1, 1), blast around (3, 3), CD19 around (1, 3.5).
CyGmmGroup populations()
{
    // Populations are appended in label order: intact 0, blast 1, CD19 2.
    CyGmmGroup group;
    group.append(gxtest::isotropic("intact", mat({{1, 1}}), 0.3, 0.6, xy));
    group.append(gxtest::isotropic("blast", mat({{3, 3}}), 0.3, 0.3, xy));
    group.append(gxtest::isotropic("CD19", mat({{1, 3.5}}), 0.3, 0.1, xy));
    return group;
}

// Flattens a CV_8U label column into a vector, so a whole labelling can be compared in one
// assertion.
std::vector<uint8_t> labelsOf(const cv::Mat& labels)
{
    return std::vector<uint8_t>(labels.begin<uint8_t>(), labels.end<uint8_t>());
}

// A manager over an intact and a blast population whose labels are set by hand: blastCount
// blast events near (3, 3) with one far outlier at (4.4, 4.4), and 50 intact events.
struct BlastCase
{
    // Shared so the test can call the protected helpers and read the labels they change.
    std::shared_ptr<ManagerProbe> manager;
    // Events in label order: 50 intact rows, then the blasts, with the outlier as the last row.
    cv::Mat X;
};

BlastCase blastCase(int blastCount)
{
    CyGmmGroup group;
    group.append(gxtest::isotropic("intact", mat({{1, 1}}), 0.3, 0.5, xy));
    group.append(gxtest::isotropic("blast", mat({{3, 3}}), 0.3, 0.5, xy));
    // No densities are given; the labels are set directly below, so the cleaning works from them
    // alone.
    auto manager = std::make_shared<ManagerProbe>(std::vector<cv::Mat>(), group);
    manager->setEventGroupsSoft({});

    // A fixed seed keeps the events, and so the cleaning results, the same on every run.
    cv::RNG rng(17);
    cv::Mat X = gxtest::gaussianEvents(50, mat({{1, 1}}), 0.1, rng);
    // blastCount - 1 generated blasts plus the outlier make blastCount blast events in total.
    cv::Mat blasts = gxtest::gaussianEvents(blastCount - 1, mat({{3, 3}}), 0.05, rng);
    X.push_back(blasts);
    X.push_back(mat({{4.4, 4.4}}));
    // Every event starts as blast (1), and then the first 50 rows are marked intact (0).
    cv::Mat labels(X.rows, 1, CV_8U, cv::Scalar(1));
    labels.rowRange(0, 50).setTo(0);
    manager->setLabels(labels);
    return {manager, X};
}

// Writes {"groups": [...]} to folder/name.json; a failed open returns early through ASSERT_TRUE.
void writeProfile(const QString& folder, const QString& name, const QJsonArray& groups)
{
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath(name + ".json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QJsonObject object;
    object.insert("groups", groups);
    file.write(QJsonDocument(object).toJson());
}

} // namespace

TEST(CyPdfGroupManager, MixGmmsWeighsTheComponents)
{
    const cv::Mat pdf = mat({{1, 2}, {3, 4}});
    // Each row is the weighted mean of its densities: (0.1 * 1 + 0.3 * 2) / 0.4 = 0.7 / 0.4 and
    // (0.3 * 3 + 0.3 * 4) / 0.4... rather (0.1 * 3 + 0.3 * 4) / 0.4 = 1.5 / 0.4.
    const cv::Mat mixed = ManagerProbe::mixGmms(pdf, mat({{0.1, 0.3}}));
    EXPECT_LT(cv::norm(mixed, mat({{0.7 / 0.4}, {1.5 / 0.4}}), cv::NORM_INF), 1e-15);

    CyGmmGroup group = populations();
    // An empty model adds a fourth column that stays all zero.
    group.append(CyGmm());
    const cv::Mat X = mat({{1, 1}, {3, 3}});
    const cv::Mat all = ManagerProbe::mixGmms(group, group.pdfs(X));
    ASSERT_EQ(all.rows, 2);
    ASSERT_EQ(all.cols, 4);
    EXPECT_EQ(cv::norm(all.col(3)), 0);
    // blast has a single component, so its mixed density equals that component's density.
    EXPECT_DOUBLE_EQ(all.at<double>(1, 1), group.groups()[1]->pdf(X, 0).at<double>(1));
    // Without any densities the result is empty.
    EXPECT_TRUE(ManagerProbe::mixGmms(group, {}).empty());
}

TEST(CyPdfGroupManager, LabelsGoToTheMostProbablePopulation)
{
    const CyGmmGroup group = populations();
    // (1, 3.4) lies next to the CD19 mean and (2.9, 3.1) next to the blast mean.
    const cv::Mat X = mat({{1, 1}, {3, 3}, {1, 3.4}, {2.9, 3.1}, {1.2, 0.8}});
    const CyPdfGroupManager manager(group.pdfs(X), group);
    EXPECT_EQ(labelsOf(manager.calcLabels()), std::vector<uint8_t>({0, 1, 2, 1, 0}));
}

TEST(CyPdfGroupManager, EqualScoresGoToTheEarlierPopulation)
{
    CyGmmGroup group;
    group.append(gxtest::isotropic("first", mat({{1, 1}}), 0.3, 0.5, xy));
    group.append(gxtest::isotropic("second", mat({{1, 1}}), 0.3, 0.5, xy));
    // Two identical populations give equal scores everywhere, and both events go to index 0.
    const cv::Mat X = mat({{1, 1}, {2, 0.5}});
    const CyPdfGroupManager manager(group.pdfs(X), group);
    EXPECT_EQ(labelsOf(manager.calcLabels()), std::vector<uint8_t>({0, 0}));
}

TEST(CyPdfGroupManager, EventsNoPopulationExplainsGet255)
{
    const CyGmmGroup group = populations();
    // Far enough that every density underflows to 0.
    const cv::Mat X = mat({{1, 1}, {400, 400}, {-300, 2}});
    const CyPdfGroupManager manager(group.pdfs(X), group);
    EXPECT_EQ(labelsOf(manager.calcLabels()), std::vector<uint8_t>({0, 255, 255}));

    // One row per event and one column per population, with a 1 in the chosen population's column.
    const cv::Mat binary = manager.binaryLabels();
    ASSERT_EQ(binary.rows, 3);
    ASSERT_EQ(binary.cols, 3);
    EXPECT_EQ(binary.at<uint8_t>(0, 0), 1);
    EXPECT_EQ(cv::countNonZero(binary.row(0)), 1);
    // An unexplained event belongs to no population, not to the first one.
    EXPECT_EQ(cv::countNonZero(binary.row(1)), 0);

    // Without densities there are no labels.
    EXPECT_TRUE(CyPdfGroupManager({}, group).calcLabels().empty());
}

TEST(CyPdfGroupManager, CreateOnAFreshInstallationMakesAGroupPerPopulation)
{
    gxtest::TempEnv env;
    const CyGmmGroup group = populations();
    cv::RNG rng(2);
    // 200 intact, 100 blast and 30 CD19 events, matching the counts checked below.
    cv::Mat X = gxtest::gaussianEvents(200, mat({{1, 1}}), 0.2, rng);
    X.push_back(gxtest::gaussianEvents(100, mat({{3, 3}}), 0.2, rng));
    X.push_back(gxtest::gaussianEvents(30, mat({{1, 3.5}}), 0.2, rng));

    gxtest::LogCapture log;
    // An empty cluster matrix skips the cluster step, and the empty user folder has no profile to
    // load.
    const auto manager = CyPdfGroupManager::create(group, X, cv::Mat());
    EXPECT_TRUE(log.contains("could not load profile"));
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->profileKind(), "AutoGating");
    const auto groups = manager->eventGroups();
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0]->name(), "intact");
    EXPECT_EQ(groups[1]->name(), "blast");
    EXPECT_EQ(groups[1]->displayName(), "blast");
    EXPECT_EQ(groups[1]->labelIndex(), 1);
    EXPECT_EQ(groups[1]->color(), QColor(255, 50, 0, 255));
    EXPECT_EQ(groups[2]->labelIndex(), 2);

    EXPECT_EQ(manager->labels().rows, X.rows);
    EXPECT_EQ(manager->numEvents("intact"), 200);
    EXPECT_EQ(manager->numEvents("blast"), 100);
    EXPECT_EQ(manager->numEvents("CD19"), 30);
    EXPECT_EQ(manager->eventCount(), X.rows);
    // -1 marks that no cluster refinement produced a quality.
    EXPECT_EQ(manager->quality(), -1);
    // Without clusters the distance cleaning ran (100 blasts lie in its range).
    EXPECT_TRUE(log.contains("no cleaning needed...") || log.contains("blasts reduced to"));
    // The cluster refinement message must be absent.
    EXPECT_FALSE(log.contains("refinemet quality"));
}

TEST(CyPdfGroupManager, CreateKeepsProfileGroupsOfModelPopulations)
{
    gxtest::TempEnv env;
    const CyGmmGroup group = populations();
    // Used only to learn where, and under which name, create looks for the profile.
    CyPdfGroupManager probe({}, group);
    QJsonObject blast;
    blast.insert("name", "BLAST");
    blast.insert("displayName", "Blasts");
    // Qt reads #AARRGGBB, so this is opaque green, QColor(0, 255, 0, 255).
    blast.insert("color", "#ff00ff00");
    blast.insert("visible", true);
    QJsonObject unknown;
    // monocytes is not a model population and does not appear among the groups.
    unknown.insert("name", "monocytes");
    writeProfile(probe.profilePath(), probe.defaultProfileName(), {blast, unknown});

    const auto manager = CyPdfGroupManager::create(group, mat({{3, 3}, {1, 1}}), cv::Mat());
    const auto groups = manager->eventGroups();
    ASSERT_EQ(groups.size(), 3u);
    // The profile's BLAST entry stands for the blast population with label index 1 and comes
    // first; the model's other populations follow in model order.
    EXPECT_EQ(groups[0]->name(), "BLAST");
    EXPECT_EQ(groups[0]->displayName(), "Blasts");
    EXPECT_EQ(groups[0]->labelIndex(), 1);
    EXPECT_EQ(groups[0]->color(), QColor(0, 255, 0, 255));
    EXPECT_EQ(groups[1]->name(), "intact");
    EXPECT_EQ(groups[2]->name(), "CD19");
    // (3, 3) is a blast and (1, 1) is intact; the profile group counts its one event.
    EXPECT_EQ(labelsOf(manager->labels()), std::vector<uint8_t>({1, 0}));
    EXPECT_EQ(groups[0]->eventCount(), 1);
}

TEST(CyPdfGroupManager, CreateWithAnEmptyModelLabelsNothing)
{
    gxtest::TempEnv env;
    gxtest::LogCapture log;
    // An empty model yields no labels but still one event group.
    const auto manager = CyPdfGroupManager::create(CyGmmGroup(), mat({{1, 1}}), cv::Mat());
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(manager->labels().empty());
    EXPECT_EQ(manager->eventGroups().size(), 1u);
}

TEST(CyPdfGroupManager, DistanceCleaningOnlyForTwentyToTwoThousandBlasts)
{
    struct Case
    {
        int blasts;
        bool cleaned;
    };
    // The bounds 20 and 2000 are inclusive, so 19 and 2001 fall just outside them.
    const Case cases[] = {{19, false}, {20, true}, {2000, true}, {2001, false}};
    for (const Case& c : cases) {
        BlastCase setup = blastCase(c.blasts);
        gxtest::LogCapture log;
        EXPECT_EQ(ManagerProbe::cleanBlasts(*setup.manager, setup.X), c.cleaned) << c.blasts;
        const int outlier = setup.X.rows - 1;
        // When cleaning runs, the far outlier is relabelled intact.
        EXPECT_EQ(setup.manager->labels().at<uint8_t>(outlier), c.cleaned ? 0 : 1) << c.blasts;
        if (c.cleaned) {
            const QString message = QString::number(c.blasts) + " blasts reduced to";
            EXPECT_TRUE(log.contains(message)) << c.blasts;
            EXPECT_LT(setup.manager->numEvents("blast"), c.blasts);
            // Every blast removed by the cleaning is added to intact.
            EXPECT_EQ(setup.manager->group("intact")->eventCount(),
                      50 + c.blasts - setup.manager->numEvents("blast"));
        } else {
            EXPECT_EQ(setup.manager->numEvents("blast"), c.blasts);
        }
    }
}

TEST(CyPdfGroupManager, DistanceCleaningNeedsAnIntactGroupAndAnOutlier)
{
    BlastCase setup = blastCase(100);
    // A tight blast population without the outlier needs no cleaning.
    cv::Mat X = setup.X.clone();
    // Adding 0 makes a matrix expression, so the values are written into the row; assigning a
    // plain Mat would only rebind the row header.
    X.row(X.rows - 1) = mat({{3, 3}}) + 0;
    gxtest::LogCapture log;
    cv::Mat labels = setup.manager->labels().clone();
    EXPECT_FALSE(ManagerProbe::cleanBlasts(*setup.manager, X));
    EXPECT_TRUE(log.contains("no cleaning needed..."));

    auto groups = setup.manager->eventGroups();
    groups.erase(groups.begin());
    setup.manager->setEventGroups(groups);
    // With the intact group (the first) removed, the cleaning refuses to run.
    EXPECT_FALSE(ManagerProbe::cleanBlasts(*setup.manager, setup.X));
}

TEST(CyPdfGroupManager, ClusterCleaning)
{
    BlastCase setup = blastCase(40);
    // The blast events and two intact events share cluster 1, the other intact events and the
    // blast outlier cluster 2.
    cv::Mat clusters(setup.X.rows, 1, CV_32S, cv::Scalar(1));
    // Rows 0 to 47 go to cluster 2, so intact rows 48 and 49 share cluster 1 with the blasts.
    clusters.rowRange(0, 48).setTo(2);
    clusters.at<int>(setup.X.rows - 1) = 2;
    gxtest::LogCapture log;
    ASSERT_TRUE(ManagerProbe::cleanBlastsUmap(*setup.manager, clusters));
    EXPECT_TRUE(log.contains("refinemet quality"));
    const cv::Mat labels = setup.manager->labels();
    EXPECT_EQ(labels.at<uint8_t>(48), 1);
    EXPECT_EQ(labels.at<uint8_t>(setup.X.rows - 1), 0);
    // 40 blasts, minus the outlier, plus intact rows 48 and 49, give 41.
    EXPECT_EQ(setup.manager->numEvents("blast"), 41);
    EXPECT_GT(setup.manager->quality(), 0);

    // Clusters of another length are not used.
    EXPECT_FALSE(ManagerProbe::cleanBlastsUmap(*setup.manager, clusters.rowRange(0, 5)));
}

TEST(CyPdfGroupManager, CreateUsesClustersWhenThereIsOnePerEvent)
{
    gxtest::TempEnv env;
    const CyGmmGroup group = populations();
    const cv::Mat X = mat({{1, 1}, {3, 3}, {3.1, 2.9}, {1, 3.5}});
    gxtest::LogCapture log;
    // One cluster id per event makes create run the cluster cleaning.
    const auto manager = CyPdfGroupManager::create(group, X, (cv::Mat_<int>(4, 1) << 1, 2, 2, 3));
    EXPECT_TRUE(log.contains("refinemet quality"));
    EXPECT_GE(manager->quality(), 0);
    EXPECT_EQ(manager->numEvents("blast"), 2);
}

// Model files of training samples from labelled events, loaded as a set and merged, label a
// new sample in an empty user data folder (no event-group profiles): the blasts are found.
TEST(CyPdfGroupManager, TrainedModelsLabelANewSampleOnAFreshInstallation)
{
    gxtest::TempEnv env;
    // Stopping rule for fitting the mixtures: 250 iterations or a change below 1e-5.
    const cv::TermCriteria criteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 250, 0.00001);
    // The shift moves the intact mean along x and the blast mean along y.
    const auto simulate = [](cv::RNG& rng, int intact, int blasts, double shift) {
        cv::Mat X = gxtest::gaussianEvents(intact, mat({{1 + shift, 1}}), 0.25, rng);
        X.push_back(gxtest::gaussianEvents(blasts, mat({{3, 3 + shift}}), 0.2, rng));
        return X;
    };

    cv::RNG rng(31);
    CyGmmSet training;
    std::vector<CyGmmGroup> samples;
    for (int s = 0; s < 3; ++s) {
        // Samples with 300, 400 and 500 blasts and shifts of 0, 0.05 and 0.1.
        const cv::Mat X = simulate(rng, 2000, 300 + 100 * s, 0.05 * s);
        CyGmmGroup sample;
        const int intactRows = 2000;
        for (const auto& [name, range] : {std::make_pair(QString("intact"), cv::Range(0, intactRows)),
                                          std::make_pair(QString("blast"), cv::Range(intactRows, X.rows))}) {
            const auto gmm =
                CyGmm::fromData(X.rowRange(range), criteria, xy, {name + ".0", name + ".1"}, 2, 2);
            ASSERT_NE(gmm, nullptr);
            gmm->setName(name);
            gmm->setNumEvents(range.size());
            sample.append(*gmm);
        }
        sample.balance();
        samples.push_back(sample);
    }
    training.setGmms(samples);
    // Saved as P-00.yml, P-01.yml and P-02.yml, so leaving out P-01 keeps two samples.
    ASSERT_TRUE(training.save(env.filePath("train"), "P.yml"));

    CyGmmSet loaded(env.filePath("train"));
    ASSERT_TRUE(loaded.load("P-01"));
    ASSERT_EQ(loaded.size(), 2);
    const CyGmmGroup model = loaded.toGmmGroup();

    // A new sample: 3000 intact rows followed by 150 blast rows, indices 3000 to 3149.
    const cv::Mat sample = simulate(rng, 3000, 150, 0.02);
    const auto manager = CyPdfGroupManager::create(model, sample, cv::Mat());
    ASSERT_EQ(manager->eventGroups().size(), 2u);
    const cv::Mat labels = manager->labels();
    int truePositives = 0;
    for (int i = 3000; i < sample.rows; ++i)
        truePositives += labels.at<uint8_t>(i) == 1;
    const int found = manager->numEvents(CyConfig::data().blastName);
    const double precision = double(truePositives) / found;
    const double recall = truePositives / 150.0;
    // The F1 score, the harmonic mean of precision and recall, must exceed 0.9.
    EXPECT_GT(2 * precision * recall / (precision + recall), 0.9);
    // The reported value should be near the blast fraction, 150 / 3150, about 0.048.
    EXPECT_NEAR(manager->mrd(), 150.0 / sample.rows, 0.01);
}
