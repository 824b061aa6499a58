/*
 * Tests the experiment loaders. CyXmlLoader::getXmlLoader picks a Kaluza reader for ".analysis"
 * containers (zip archives holding FCS entries and an XML analysis) or a Diva reader for ".xml"
 * templates. load() fills a list of CyExperiment objects with dimension parameters, compensation
 * and a gate tree rooted at "All Events". Inputs are built on disk: FCS bytes from the support
 * helpers, stored zip archives, and XML texts made from the constants below by string replacement.
 * CyXmlLoaderT runs the same load in the background and reports the result through
 * xmlLoadedSignal.
 */
#include "gating/CyBooleanGate.h"
#include "gating/CyKaluzaPolygonGate.h"
#include "import/CyDivaXmlLoader.h"
#include "import/CyKaluzaXmlLoader.h"
#include "import/CyXmlLoaderT.h"

#include "support/FcsBytes.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>

using namespace cyt;

namespace {

// A failed ASSERT in a void helper only returns from this helper, so the calling test records the
// failure and keeps running.
void write(const QString& path, const std::string& bytes)
{
    ASSERT_TRUE(gxtest::writeFile(path.toStdString(), bytes));
}

std::string sampleFcs()
{
    // Two parameters with four float values, that is two events. They are renamed to match the
    // OriginalName entries of the analysis XML.
    gxtest::FcsBytes fcs = gxtest::floatFcs(2, {1.f, 2.f, 3.f, 4.f}, true);
    fcs.set("$P1N", "FS INT");
    fcs.set("$P2N", "FL1 INT");
    return fcs.build();
}

// %1 is the Kaluza version and %2 the data set name. The gates cover a rectangle from two corners
// (R), a polygon with a parent (P), an ellipse without its shape (E), an unknown kind (X) and a
// boolean expression (B). The compensation holds one value that cannot be parsed.
const char* const kAnalysis = R"(<?xml version="1.0" encoding="utf-8"?>
<Analysis Version="%1"><Worklist><Entries><Entry>
<DataSet N="%2"><Columns>
<Column N="FSC"><Description>FS INT</Description><OriginalName>FS INT</OriginalName><Range>1024</Range>
<SourceColumnIndex>0</SourceColumnIndex><SourceDataSetIndex>0</SourceDataSetIndex></Column>
<Column N="FL1"><Description>CD45</Description><OriginalName>FL1 INT</OriginalName><Range>1024</Range>
<SourceColumnIndex>1</SourceColumnIndex><SourceDataSetIndex>0</SourceDataSetIndex></Column>
</Columns><Segments><Segment I="0" N="1.fcs"><Upper><A B="0">1023</A></Upper></Segment></Segments></DataSet>
<Protocol><Measurements>
<Measurement N="FSC"><Scales><LinearScale X="1024"/><LogicleScale X="9" W="0.5"/></Scales></Measurement>
<Measurement N="FL1"><Scales><LogicleScale X="262144" W="0.5"/></Scales></Measurement>
</Measurements>
<Gates>
<R N="cells"><A><A M="FSC" S="I"/><A M="FL1" S="I"/></A><P><P O="10,20"/><P O="30,40"/></P></R>
<P N="blast" G="cells"><A><A M="FSC" S="I"/><A M="FL1" S="O"/></A><P><P O="1,1"/><P O="2,1"/><P O="2,2"/></P></P>
<E N="ellipse"><A/></E>
<X N="spider"><A/></X>
<B N="both"><A/><ExpressionText>cells AND """blast"""</ExpressionText><P/></B>
</Gates>
<Compensation><S><SV C="FL1" S="FS" V="0.1"/><SV C="FS" S="FL1" V="x"/></S></Compensation>
</Protocol></Entry></Entries></Worklist></Analysis>)";

QString analysisXml(const QString& version, const QString& sample)
{
    // The multi-argument arg replaces %1 and %2 in one pass, so a sample name that contains "%1"
    // is not substituted again.
    return QString::fromLatin1(kAnalysis).arg(version, sample);
}

TEST(CyXmlLoader, PicksTheReaderByExtension)
{
    gxtest::LogCapture log;
    // The extension is matched without regard to case.
    EXPECT_NE(std::dynamic_pointer_cast<CyKaluzaXmlLoader>(CyXmlLoader::getXmlLoader("a/b.ANALYSIS")),
              nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<CyDivaXmlLoader>(CyXmlLoader::getXmlLoader("a/b.Xml")), nullptr);
    // An empty path yields no loader and no log entry; an unknown extension yields no loader and
    // names the file in the log.
    EXPECT_EQ(CyXmlLoader::getXmlLoader(QString()), nullptr);
    EXPECT_FALSE(log.contains("invalid extension"));
    EXPECT_EQ(CyXmlLoader::getXmlLoader("sample.fcs"), nullptr);
    EXPECT_TRUE(log.contains("invalid extension when loading experiment: sample.fcs"));
}

TEST(CyKaluzaXmlLoader, NameDayAndTube)
{
    struct Case
    {
        const char* name;
        bool ok;
        const char* patient;
        const char* day;
        const char* tube;
    };
    const Case cases[] = {
        {"P001_Tube_12", true, "P001_Tube_12", "", "t12"},
        {"P002 tube B1", true, "P002 tube B1", "", "tB1"},
        {"P003", true, "P003", "", ""},
        {"Smith_John d15 tube1", false, "Smith John", "d15 tube1", ""},
        {"Anderson d8", false, "An", "derson", ""},
    };
    for (const Case& c : cases) {
        gxtest::LogCapture log;
        QString patient, day, tube;
        // Names that parse keep the whole name as patient and derive the tube, as in "Tube_12" ->
        // "t12". Names that fail split at a 'd': underscores become spaces in the patient, and the
        // rest goes to the day.
        EXPECT_EQ(CyKaluzaXmlLoader::parseNameDayAndTube(QString::fromLatin1(c.name), patient, day, tube),
                  c.ok)
            << c.name;
        EXPECT_EQ(patient, QString::fromLatin1(c.patient)) << c.name;
        // The expected day is the case's day with a leading 'd' ensured: "d15 tube1" stays as it
        // is, while "derson" becomes "dderson".
        EXPECT_EQ(day, c.ok ? QString()
                            : QStringLiteral("d") + QString::fromLatin1(c.day).mid(c.day[0] == 'd' ? 1 : 0))
            << c.name;
        EXPECT_EQ(tube, QString::fromLatin1(c.tube)) << c.name;
        // Only a failed parse writes the day message.
        EXPECT_EQ(log.contains("I could not parse the day from: "), !c.ok);
    }
}

TEST(CyKaluzaXmlLoader, ReadsAContainer)
{
    gxtest::TempEnv env;
    const QString path = env.filePath(QStringLiteral("P007.analysis"));
    // The document lies after a large FCS entry, as in real containers.
    write(path, gxtest::storedZip({{"1.fcs", sampleFcs() + std::string(200000, '\0')},
                                   {"2.app", "manifest"},
                                   {"3.xml", analysisXml("201", "P007").toStdString()}}));
    gxtest::LogCapture log;
    CyKaluzaXmlLoader loader(path);
    loader.load();
    ASSERT_EQ(loader.experiments().size(), 1u);
    // Both the XML and the FCS file names are the container's own, and both patient and tube come
    // from the data set name.
    const CyExperiment experiment = loader.experiments().front();
    EXPECT_EQ(experiment.xmlFileName(), "P007.analysis");
    EXPECT_EQ(experiment.fcsFileName(), "P007.analysis");
    EXPECT_EQ(experiment.type(), CyExperiment::KaluzaAnalysis);
    EXPECT_EQ(experiment.patientName(), "P007");
    EXPECT_EQ(experiment.tube(), "P007");
    EXPECT_EQ(experiment.internalFcsFileNames(), QStringList{"1.fcs"});
    ASSERT_EQ(experiment.dimParams().size(), 2u);
    // Reference names come from the column's N attribute and long names from its Description.
    EXPECT_EQ(experiment.dimParams()[1].referenceName(), "FL1");
    EXPECT_EQ(experiment.dimParams()[1].longName(), "CD45");
    EXPECT_EQ(experiment.dimParams()[1].max(), 262144);
    // The measurement's Logicle W of 0.5 is stored scaled by 4.5.
    EXPECT_DOUBLE_EQ(experiment.dimParams()[1].logicle()->w(), 0.5 * 4.5);
    EXPECT_EQ(experiment.dimParams()[0].max(), 1024); // the linear scale, not the Logicle one
    ASSERT_FALSE(experiment.compensation().isEmpty());
    // The unreadable value is logged, but the compensation still loads from the other value.
    EXPECT_TRUE(log.contains("Could not parse value from compensation..."));

    const auto root = experiment.gate();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->name(), "All Events");
    const auto cells =
        std::dynamic_pointer_cast<CyKaluzaPolygonGate>(root->findGate(QStringLiteral("cells")));
    ASSERT_NE(cells, nullptr);
    EXPECT_EQ(cells->index(), 1);
    // The rectangle's two corners (10, 20) and (30, 40) expand into four points: (x1, y1), (x2,
    // y1), (x2, y2), (x1, y2).
    EXPECT_EQ(cells->poly(), QPolygonF({QPointF(10, 20), QPointF(30, 20), QPointF(30, 40), QPointF(10, 40)}));
    const auto blast =
        std::dynamic_pointer_cast<CyKaluzaPolygonGate>(root->findGate(QStringLiteral("blast")));
    ASSERT_NE(blast, nullptr);
    // The parent comes from the G attribute, and index follows document order: cells 1, blast 2,
    // both 5.
    EXPECT_EQ(blast->parent(), cells);
    EXPECT_EQ(blast->index(), 2);
    // S="O" on the FL1 axis gives a Log y scale.
    EXPECT_EQ(blast->yScale(), CyPolygonGate::Log);
    EXPECT_EQ(blast->kaluzaVersion(), 201u);
    // A gate that cannot be evaluated (an ellipse without its shape, a kind we do not know) keeps
    // its place and label index, marked unsupported and named in the log.
    for (const char* name : {"ellipse", "spider"}) {
        const auto gate = root->findGate(QString::fromLatin1(name));
        ASSERT_NE(gate, nullptr) << name;
        EXPECT_FALSE(gate->isSupported()) << name;
        EXPECT_TRUE(log.contains(QStringLiteral("unsupported Kaluza gate %1").arg(QString::fromLatin1(name))))
            << name;
    }
    EXPECT_TRUE(cells->isSupported());
    const auto both = std::dynamic_pointer_cast<CyBooleanGate>(root->findGate(QStringLiteral("both")));
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(both->index(), 5);
    // Each run of three quotes in the expression text becomes one quote in the description.
    EXPECT_EQ(both->description(), "cells AND \"blast\"");
    ASSERT_NE(both->syntaxTree(), nullptr);
    EXPECT_EQ(both->syntaxTree()->gates().size(), 2u);
}

// Unlike kAnalysis, each Logicle scale has D, W, X and M. Each Hinged constraint builds quadrant
// regions from a centre CT and arm ends LT, RT, LR and UR. The plot sheet shows the four q gates
// and cells, with FSC as S="C" over -5..512 and FL1 as S="I" over 0..100000. h-- appears in no
// plot.
const char* const kPlotted = R"(<?xml version="1.0" encoding="utf-8"?>
<Analysis Version="201"><Worklist><Entries><Entry>
<DataSet N="P008"><Columns>
<Column N="FSC"><OriginalName>FS INT</OriginalName><Range>1024</Range><SourceColumnIndex>0</SourceColumnIndex></Column>
<Column N="FL1"><OriginalName>FL1 INT</OriginalName><Range>262144</Range><SourceColumnIndex>1</SourceColumnIndex></Column>
</Columns></DataSet>
<Protocol><Measurements>
<Measurement N="FSC"><Scales><LinearScale X="1024"/><LogicleScale D="4.5" W="0.1" X="1024" M="-10"/></Scales></Measurement>
<Measurement N="FL1"><Scales><LogicleScale D="4" W="0.5" X="262144" M="-100"/></Scales></Measurement>
</Measurements>
<Gates>
<R N="cells"><A><A M="FSC" S="C"/><A M="FL1" S="C"/></A><P><P O="10,20"/><P O="30,40"/></P></R>
<P N="q--"><A><A M="FSC" S="C"/><A M="FL1" S="C"/></A><P><P O="0,0"/></P></P>
<P N="q+-"><A><A M="FSC" S="C"/><A M="FL1" S="C"/></A><P><P O="0,0"/></P></P>
<P N="q++"><A><A M="FSC" S="C"/><A M="FL1" S="C"/></A><P><P O="0,0"/></P></P>
<P N="q-+"><A><A M="FSC" S="C"/><A M="FL1" S="C"/></A><P><P O="0,0"/></P></P>
<P N="h--"><A><A M="FSC" S="C"/><A M="FL1" S="C"/></A><P><P O="0,0"/></P></P>
</Gates>
<GateConstraints>
<Hinged LLG="q--" LRG="q+-" URG="q++" ULG="q-+" MINX="-10" MAXX="1024" MINY="-100" MAXY="262144"
 CT="100,1000" LT="-10,1000" RT="5000,1000" LR="100,-100" UR="100,262144"/>
<Hinged LLG="h--" MINX="-10" MAXX="1024" MINY="-100" MAXY="262144"
 CT="100,1000" LT="-10,1000" RT="1024,1000" LR="100,-100" UR="100,262144"/>
</GateConstraints>
<Sheets><PlotSheet><Node><S><G><Gate G="q--"/><Gate G="q+-"/><Gate G="q++"/><Gate G="q-+"/><Gate G="cells"/></G>
<X M="FSC" S="C" W="-5;512"/><Y M="FL1" S="I" W="0;100000"/></S></Node></PlotSheet></Sheets>
</Protocol></Entry></Entries></Worklist></Analysis>)";

TEST(CyKaluzaXmlLoader, GatesTakeTheirPlotsAxesAndHingedArmsItsWindow)
{
    gxtest::TempEnv env;
    const QString path = env.filePath(QStringLiteral("P008.analysis"));
    write(path, gxtest::storedZip({{"1.fcs", sampleFcs()}, {"2.xml", kPlotted}}));
    CyKaluzaXmlLoader loader(path);
    loader.load();
    ASSERT_EQ(loader.experiments().size(), 1u);
    const auto root = loader.experiments().front().gate();
    ASSERT_NE(root, nullptr);
    const auto gate = [&](const char* name) {
        return std::dynamic_pointer_cast<CyKaluzaPolygonGate>(root->findGate(QString::fromLatin1(name)));
    };

    // The plot's kinds and windows; scatter on a Logicle plot axis is Logicle too, with its
    // measurement's decades.
    const auto cells = gate("cells");
    ASSERT_NE(cells, nullptr);
    ASSERT_TRUE(cells->xAxis().isValid());
    // The plot's X uses S="C" on a measurement with a Logicle scale.
    EXPECT_EQ(cells->xAxis().kind(), CyKaluzaAxis::Logicle);
    EXPECT_EQ(cells->xAxis().low(), -5);
    EXPECT_EQ(cells->xAxis().high(), 512);
    EXPECT_EQ(cells->xAxis().decades(), 4.5);
    // The measurement's width W="0.1" is in units of five decades.
    EXPECT_NEAR(cells->xAxis().width(), 0.5, 1e-12);
    ASSERT_TRUE(cells->yAxis().isValid());
    // S="I" on the plot's Y axis gives a linear axis with the plot's window.
    EXPECT_EQ(cells->yAxis().kind(), CyKaluzaAxis::Linear);
    EXPECT_EQ(cells->yAxis().high(), 100000);

    // Arm ends beyond the plot's window sit on its edge: the right arm ends at x = 512, the upper
    // one at y = 100000, the lower one at y = 0; each region reaches the window's corner.
    const struct
    {
        const char* name;
        QPolygonF expected;
    } quadrants[] = {
        {"q--", QPolygonF({{100, 1000}, {-5, 1000}, {-5, 0}, {100, 0}})},
        {"q+-", QPolygonF({{100, 1000}, {100, 0}, {512, 0}, {512, 1000}})},
        {"q++", QPolygonF({{100, 1000}, {512, 1000}, {512, 100000}, {100, 100000}})},
        {"q-+", QPolygonF({{100, 1000}, {100, 100000}, {-5, 100000}, {-5, 1000}})},
    };
    for (const auto& quadrant : quadrants) {
        const auto child = gate(quadrant.name);
        ASSERT_NE(child, nullptr) << quadrant.name;
        EXPECT_TRUE(child->isSupported()) << quadrant.name;
        EXPECT_TRUE(child->xAxis().isValid()) << quadrant.name;
        const QPolygonF polygon = child->poly();
        ASSERT_EQ(polygon.size(), quadrant.expected.size()) << quadrant.name;
        for (qsizetype i = 0; i < polygon.size(); ++i) {
            // The tolerances are one millionth of each window's size.
            EXPECT_NEAR(polygon[i].x(), quadrant.expected[i].x(), 1e-6 * 512) << quadrant.name << " " << i;
            EXPECT_NEAR(polygon[i].y(), quadrant.expected[i].y(), 1e-6 * 100000) << quadrant.name << " " << i;
        }
    }
    // No plot shows it: the constraint's own box, in template units.
    const auto alone = gate("h--");
    ASSERT_NE(alone, nullptr);
    EXPECT_FALSE(alone->xAxis().isValid());
    // The corner comes from MINX and MINY: (-10, -100).
    EXPECT_EQ(alone->poly(), QPolygonF({{100, 1000}, {-10, 1000}, {-10, -100}, {100, -100}}));
}

TEST(CyKaluzaXmlLoader, ALogicleWidthThatDoesNotFitFallsBackToTheWindowsRule)
{
    struct Case
    {
        const char* scale;
        double width;
        bool warned;
    };
    // Parks' rule for the window -5..512 over 4.5 decades.
    const double byWindow = (4.5 - std::log10(512.0 / 5)) / 2;
    const Case cases[] = {
        {R"(W="0.1")", 0.5, false},
        {R"(W="0.45")", byWindow, true},
        {R"(W="-1")", byWindow, false},
        {R"(W="wide")", byWindow, false},
    };
    for (const Case& c : cases) {
        gxtest::TempEnv env;
        const QString path = env.filePath(QStringLiteral("P008.analysis"));
        std::string document(kPlotted);
        const std::string from = R"(D="4.5" W="0.1")";
        // Only the FSC pair is replaced; FL1 has D="4", so the first match is FSC's.
        document.replace(document.find(from), from.size(), std::string(R"(D="4.5" )") + c.scale);
        write(path, gxtest::storedZip({{"1.fcs", sampleFcs()}, {"2.xml", document}}));
        gxtest::LogCapture log;
        CyKaluzaXmlLoader loader(path);
        loader.load();
        ASSERT_EQ(loader.experiments().size(), 1u) << c.scale;
        const auto cells = std::dynamic_pointer_cast<CyKaluzaPolygonGate>(
            loader.experiments().front().gate()->findGate(QStringLiteral("cells")));
        ASSERT_NE(cells, nullptr) << c.scale;
        ASSERT_TRUE(cells->xAxis().isValid()) << c.scale;
        EXPECT_NEAR(cells->xAxis().width(), c.width, 1e-12) << c.scale;
        EXPECT_EQ(log.contains(QStringLiteral("does not fit its plot")), c.warned) << c.scale;
    }
}

TEST(CyKaluzaXmlLoader, VersionsAndFailures)
{
    gxtest::TempEnv env;
    const QString old = env.filePath(QStringLiteral("old.analysis"));
    write(old, gxtest::storedZip({{"a.xml", analysisXml("150", "S1").toStdString()}}));
    gxtest::LogCapture log;
    CyKaluzaXmlLoader loader(old);
    // Version 150 still loads; it is only logged, and the gate keeps the version number.
    loader.load();
    ASSERT_EQ(loader.experiments().size(), 1u);
    EXPECT_TRUE(log.contains("Unsupported Kaluza version:"));
    const auto gate = std::dynamic_pointer_cast<CyKaluzaPolygonGate>(
        loader.experiments().front().gate()->findGate(QStringLiteral("cells")));
    EXPECT_EQ(gate->kaluzaVersion(), 150u);

    CyKaluzaXmlLoader missing(env.filePath(QStringLiteral("none.analysis")));
    missing.load();
    // A missing file leaves the loader empty and logs that it could not be opened.
    EXPECT_TRUE(missing.isEmpty());
    EXPECT_TRUE(log.contains("Sorry, I could not open "));

    // Hostile documents: nested entities, deep nesting, truncation, no document at all.
    const std::string bomb =
        "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY a \"aaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">]>"
        "<Analysis Version=\"201\"><Entry><DataSet N=\"&e;&e;&e;&e;\"/></Entry></Analysis>";
    std::string deep = "<?xml version=\"1.0\"?><Analysis><Entry><Protocol><Gates>";
    for (int i = 0; i < 20000; ++i)
        deep += "<X>";
    const std::string truncated = analysisXml("201", "S2").toStdString().substr(0, 700);
    // Loading may produce an experiment or none; the loop requires only that load returns and that
    // no patient name grows from the expanded entities.
    for (const std::string& document : {bomb, deep, truncated, std::string("no xml here")}) {
        const QString path = env.filePath(QStringLiteral("hostile.analysis"));
        write(path, gxtest::storedZip({{"x.xml", document}}));
        CyKaluzaXmlLoader hostile(path);
        hostile.load();
        for (const CyExperiment& experiment : hostile.experiments())
            EXPECT_LT(experiment.patientName().size(), 100000);
    }
}

// A segment named again is the same data: its events must be read once, not appended again.
TEST(CyKaluzaXmlLoader, ReadsEachDataSegmentOnce)
{
    gxtest::TempEnv env;
    const QString path = env.filePath(QStringLiteral("twice.analysis"));
    QString document = analysisXml("201", "P007");
    const QString segment =
        QStringLiteral("<Segment I=\"0\" N=\"1.fcs\"><Upper><A B=\"0\">1023</A></Upper></Segment>");
    // The same segment element appears three times, yet its FCS entry is listed only once.
    document.replace(segment, segment + segment + segment);
    write(path, gxtest::storedZip({{"1.fcs", sampleFcs()}, {"3.xml", document.toStdString()}}));
    CyKaluzaXmlLoader loader(path);
    loader.load();
    ASSERT_EQ(loader.experiments().size(), 1u);
    EXPECT_EQ(loader.experiments().front().internalFcsFileNames(), QStringList{"1.fcs"});
}

// A document cut short or damaged would load with fewer gates or without its compensation and
// look sound; it is refused, and the log names the file and the XML error.
TEST(CyKaluzaXmlLoader, RefusesADamagedDocument)
{
    const std::string whole = analysisXml("201", "P007").toStdString();
    struct Case
    {
        const char* what;
        std::string document;
    };
    const Case cases[] = {
        {"cut inside the gates", whole.substr(0, whole.find("<E N=\"ellipse\""))},
        {"cut inside the compensation", whole.substr(0, whole.find("<SV C=\"FS\""))},
        {"cut before the last end tag", whole.substr(0, whole.size() - 3)},
        {"mismatched end tag", QString::fromStdString(whole).replace("</Gates>", "</Gatez>").toStdString()},
    };
    gxtest::TempEnv env;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = env.filePath(QStringLiteral("damaged.analysis"));
        write(path, gxtest::storedZip({{"1.fcs", sampleFcs()}, {"3.xml", c.document}}));
        gxtest::LogCapture log;
        CyKaluzaXmlLoader loader(path);
        loader.load();
        EXPECT_TRUE(loader.experiments().empty());
        // The log message names the container path and the XML error.
        EXPECT_TRUE(log.contains(QStringLiteral("could not read the analysis ") + path +
                                 QStringLiteral(" : XML error")))
            << log.messages().join('\n').toStdString();
    }
}

// Patient and day come from the specimen name. Tube 2 refers to an FCS file the tests never write.
// CD19 is logarithmic with a biexponential scale of 150. "Tube1 d5" is the worksheet for that
// tube, and "global sheet" is a fallback. The AutoFlow keyword carries the label.
const char* const kDiva = R"(<?xml version="1.0" encoding="UTF-8"?>
<bdfacs><experiment name="E1">
<specimen name="P 12 d5"><tube name="Tube 1"><data_filename>a.fcs</data_filename>
<data_instrument_name>FACSCanto II</data_instrument_name>
<instrument_settings><parameter name="FSC-A"><min>0.0</min><max>262143</max><is_log>false</is_log></parameter>
<parameter name="CD19"><is_log>true</is_log><max>5.4</max><comp_biexp_scale>150</comp_biexp_scale></parameter>
</instrument_settings></tube>
<tube name="Tube 2"><data_filename>missing.fcs</data_filename></tube></specimen>
<worksheet_template name="Tube1 d5"><gate fullname="All Events"><name>All Events</name></gate>
<gate fullname="All Events\P1"><region name="cells" xparm="FSC-A" yparm="CD19" type="POLYGON_REGION">
<points><point x="1" y="2"/><point x="3" y="4"/><point x="5" y="0"/></points></region>
<color>0xff8000</color><visible>true</visible><parent>All Events</parent><input>ignored</input>
<is_y_parameter_scaled>true</is_y_parameter_scaled><y_parameter_scale_value>120</y_parameter_scale_value></gate>
<gate fullname="All Events\P1\P2"><input>All Events\P1</input><parent>All Events\P1</parent>
<color>No color</color><visible>false</visible></gate>
</worksheet_template>
<worksheet_template name="global sheet"><gate fullname="Everything"><name>Everything</name></gate>
</worksheet_template><worksheet_template name="Global empty"/>
<keyword type="1" name="study"/><keyword name="AutoFlow"><value>MRD panel</value></keyword>
</experiment></bdfacs>)";

TEST(CyDivaXmlLoader, SpecimensTubesWorksheets)
{
    gxtest::TempEnv env;
    write(env.filePath(QStringLiteral("a.fcs")), sampleFcs());
    const QString path = env.filePath(QStringLiteral("export.xml"));
    write(path, kDiva);
    CyDivaXmlLoader loader(path);
    loader.load();
    // The tube without its FCS file is dropped.
    ASSERT_EQ(loader.experiments().size(), 1u);
    const CyExperiment experiment = loader.experiments().front();
    // Spaces are dropped from the specimen name before it is split into patient "P12" and day
    // "d5".
    EXPECT_EQ(experiment.patientName(), "P12");
    EXPECT_EQ(experiment.day(), "d5");
    EXPECT_EQ(experiment.tube(), "Tube 1");
    EXPECT_EQ(experiment.type(), CyExperiment::DivaXml);
    EXPECT_EQ(experiment.cytometerName(), "FACSCanto II");
    EXPECT_EQ(experiment.label(), "MRD panel");
    ASSERT_EQ(experiment.dimParams().size(), 2u);
    EXPECT_TRUE(experiment.dimParams()[1].isLogicle());
    // comp_biexp_scale becomes the Logicle r parameter.
    EXPECT_DOUBLE_EQ(experiment.dimParams()[1].logicle()->r(), 150);

    const auto root = experiment.gate();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->name(), "All Events");
    const auto cells = std::dynamic_pointer_cast<CyPolygonGate>(root->findGate(QStringLiteral("cells")));
    ASSERT_NE(cells, nullptr);
    EXPECT_EQ(cells->parentName(), "All Events"); // "parent" wins over a later "input"
    // The hexadecimal colour is read as an RGB value.
    EXPECT_EQ(cells->color().name(), "#ff8000");
    EXPECT_TRUE(cells->isYScaled());
    EXPECT_FALSE(cells->isXScaled());
    EXPECT_FALSE(cells->isXDecades());
    EXPECT_FALSE(cells->isYDecades());
    EXPECT_EQ(cells->poly().size(), 3);
    const auto second = root->findGate(QStringLiteral("P2"));
    ASSERT_NE(second, nullptr);                        // named after the last piece of its full name
    EXPECT_EQ(second->parentName(), "All Events\\P1"); // "parent" replaces an earlier "input"
    // "No color" makes the gate inherit its colour, and visible false disables it.
    EXPECT_TRUE(second->inheritColor());
    EXPECT_FALSE(second->isEnabled());
    // Experiments are looked up by day and by tube name without spaces; an unknown day returns an
    // empty experiment.
    EXPECT_EQ(loader.experiment(QStringLiteral("d5"), QStringLiteral("Tube1")).fcsFileName(), "a.fcs");
    EXPECT_TRUE(loader.experiment(QStringLiteral("d6"), QString()).isEmpty());
}

TEST(CyDivaXmlLoader, RectanglesReachOutToWholePlotChannels)
{
    // Linear axes have 256 channels over 0..262143, biexponential ones over 0..4095; a log axis
    // that is not biexponential keeps the rectangle as drawn.
    const double linear = 262143.0 / 256, scaled = 4095.0 / 256;
    struct Case
    {
        const char* what;
        const char* flags;
        QRectF drawn;
        QRectF counted;
    };
    const Case cases[] = {
        {"linear, inside channels", "", QRectF(QPointF(41152.56, -21703.27), QPointF(94495.08, 210382.8)),
         QRectF(QPointF(40 * linear, -22 * linear), QPointF(93 * linear, 206 * linear))},
        {"linear, on a channel edge", "", QRectF(QPointF(0, 2 * linear), QPointF(linear, 3 * linear)),
         QRectF(QPointF(0, 2 * linear), QPointF(2 * linear, 4 * linear))},
        {"biexponential x", "<is_x_parameter_scaled>true</is_x_parameter_scaled>",
         QRectF(QPointF(100, 0), QPointF(200, 1000)),
         QRectF(QPointF(6 * scaled, 0), QPointF(13 * scaled, linear))},
        {"log y", "<is_y_parameter_log>true</is_y_parameter_log>",
         QRectF(QPointF(0, 2.5), QPointF(1000, 3.5)), QRectF(QPointF(0, 2.5), QPointF(linear, 3.5))},
    };
    for (const Case& c : cases) {
        gxtest::TempEnv env;
        write(env.filePath(QStringLiteral("a.fcs")), sampleFcs());
        const QString path = env.filePath(QStringLiteral("export.xml"));
        const QRectF& r = c.drawn;
        const QString region =
            QStringLiteral(R"(type="RECTANGLE_REGION"><points><point x="%1" y="%2"/>)"
                           R"(<point x="%3" y="%2"/><point x="%3" y="%4"/><point x="%1" y="%4"/>)"
                           R"(</points></region>%5)")
                .arg(r.left(), 0, 'g', 17)
                .arg(r.bottom(), 0, 'g', 17)
                .arg(r.right(), 0, 'g', 17)
                .arg(r.top(), 0, 'g', 17)
                .arg(QString::fromLatin1(c.flags));
        QString text = QString::fromLatin1(kDiva);
        // Replaces the cells polygon with the rectangle plus this case's axis flags.
        text.replace(QRegularExpression(QStringLiteral(R"(type="POLYGON_REGION">.*</region>)"),
                                        QRegularExpression::DotMatchesEverythingOption),
                     region);
        // Removes the template's own y flag, so only the case's flags apply.
        text.replace(QStringLiteral("<is_y_parameter_scaled>true</is_y_parameter_scaled>"), QString());
        write(path, text.toStdString());
        CyDivaXmlLoader loader(path);
        loader.load();
        ASSERT_EQ(loader.experiments().size(), 1u) << c.what;
        const auto cells = std::dynamic_pointer_cast<CyPolygonGate>(
            loader.experiments().front().gate()->findGate(QStringLiteral("cells")));
        ASSERT_NE(cells, nullptr) << c.what;
        // A log axis that is not biexponential stores decades.
        EXPECT_EQ(cells->isYDecades(), QByteArray(c.flags).contains("is_y_parameter_log")) << c.what;
        EXPECT_FALSE(cells->isXDecades()) << c.what;
        const QRectF counted = cells->poly().boundingRect();
        EXPECT_EQ(cells->poly().size(), 4) << c.what;
        EXPECT_NEAR(counted.left(), c.counted.left(), 1e-9) << c.what;
        EXPECT_NEAR(counted.right(), c.counted.right(), 1e-9) << c.what;
        EXPECT_NEAR(counted.top(), c.counted.top(), 1e-9) << c.what;
        EXPECT_NEAR(counted.bottom(), c.counted.bottom(), 1e-9) << c.what;
    }
}

TEST(CyDivaXmlLoader, DayParsingAndUnreadableFiles)
{
    gxtest::TempEnv env;
    write(env.filePath(QStringLiteral("a.fcs")), sampleFcs());
    const QString path = env.filePath(QStringLiteral("two.xml"));
    QString text = QString::fromLatin1(kDiva);
    text.replace(QStringLiteral("P 12 d5"), QStringLiteral("dad d1"));
    write(path, text.toStdString());
    CyDivaXmlLoader loader(path);
    loader.load();
    ASSERT_EQ(loader.experiments().size(), 1u);
    // With spaces dropped, "dadd1" serves as both patient and day.
    EXPECT_EQ(loader.experiments().front().patientName(), "dadd1");
    EXPECT_EQ(loader.experiments().front().day(), "dadd1");
    // No worksheet matches by name any more, so the single experiment takes the global one.
    ASSERT_NE(loader.experiments().front().gate(), nullptr);
    EXPECT_EQ(loader.experiments().front().gate()->name(), "Everything");

    CyDivaXmlLoader missing(env.filePath(QStringLiteral("none.xml")));
    missing.load();
    // A missing template leaves the loader empty.
    EXPECT_TRUE(missing.isEmpty());
}

TEST(CyDivaXmlLoader, EmptyWorksheetKeepsTheTubeGates)
{
    gxtest::TempEnv env;
    write(env.filePath(QStringLiteral("a.fcs")), sampleFcs());
    // Gates stored inside the tube itself: the root plus P1.
    const QString tubeGates = QStringLiteral(
        "<gates><gate fullname=\"All Events\"><name>All Events</name></gate>"
        "<gate fullname=\"All Events\\P1\"><name>P1</name><parent>All Events</parent></gate></gates>");
    // The inner content of the tube's worksheet; replacing it with nothing leaves an empty
    // worksheet of the same name.
    const QString fullSheet = QString::fromLatin1(kDiva)
                                  .section(QStringLiteral("<worksheet_template name=\"Tube1 d5\">"), 1)
                                  .section(QStringLiteral("</worksheet_template>"), 0, 0);
    struct Case
    {
        bool emptySheet;
        const char* found; // a gate of the tree the tube ends up with
        std::size_t gates;
    };
    // A worksheet named for the tube replaces the tube's own gates only when it has some.
    for (const Case& c : {Case{true, "P1", 2}, Case{false, "cells", 3}}) {
        SCOPED_TRACE(c.found);
        QString text = QString::fromLatin1(kDiva);
        // Inserts the tube's own gates just before the tube's end tag.
        text.replace(QStringLiteral("</instrument_settings></tube>"),
                     QStringLiteral("</instrument_settings>") + tubeGates + QStringLiteral("</tube>"));
        if (c.emptySheet)
            text.replace(fullSheet, QString());
        const QString path = env.filePath(QStringLiteral("tube-gates.xml"));
        write(path, text.toStdString());
        CyDivaXmlLoader loader(path);
        loader.load();
        ASSERT_EQ(loader.experiments().size(), 1u);
        const auto root = loader.experiments().front().gate();
        ASSERT_NE(root, nullptr);
        // allGates counts the root, so it gives 2 for the tube's gates and 3 for the worksheet's
        // gates.
        EXPECT_EQ(root->allGates().size(), c.gates);
        const auto gate = root->findGate(QString::fromLatin1(c.found));
        ASSERT_NE(gate, nullptr);
        EXPECT_EQ(gate->name(), QString::fromLatin1(c.found));
    }
}

// An XML error makes the template fail to load, with the file and the error in the log.
TEST(CyDivaXmlLoader, RefusesADamagedTemplate)
{
    const std::string whole = kDiva;
    // Cut before the third gate, cut before the end of the specimen, and a renamed tube end tag.
    const std::string cases[] = {
        whole.substr(0, whole.find("<gate fullname=\"All Events\\P1\\P2\"")),
        whole.substr(0, whole.find("</specimen>")),
        QString::fromStdString(whole).replace("</tube>", "</tubes>").toStdString(),
    };
    gxtest::TempEnv env;
    write(env.filePath(QStringLiteral("a.fcs")), sampleFcs());
    for (const std::string& document : cases) {
        const QString path = env.filePath(QStringLiteral("damaged.xml"));
        write(path, document);
        gxtest::LogCapture log;
        CyDivaXmlLoader loader(path);
        loader.load();
        EXPECT_TRUE(loader.experiments().empty());
        // The message for templates names the file and the XML error.
        EXPECT_TRUE(log.contains(QStringLiteral("could not read the template ") + path +
                                 QStringLiteral(" : XML error")))
            << log.messages().join('\n').toStdString();
    }
}

// Long parent chains are linked through an index, one look-up per gate.
TEST(CyDivaXmlLoader, LinksALongChainOfGates)
{
    QString gates = QStringLiteral("<gate fullname=\"All Events\"><name>All Events</name></gate>");
    QString parent = QStringLiteral("All Events");
    const int count = 3000;
    // Each gate names the one before it as its parent, so 3000 gates form a single chain below All
    // Events.
    for (int i = 1; i <= count; ++i) {
        const QString name = QStringLiteral("G%1").arg(i);
        gates += QStringLiteral("<gate fullname=\"%1\"><name>%1</name><parent>%2</parent></gate>")
                     .arg(name, parent);
        parent = name;
    }
    QString text = QString::fromLatin1(kDiva);
    const QString sheet = text.section(QStringLiteral("<worksheet_template name=\"Tube1 d5\">"), 1)
                              .section(QStringLiteral("</worksheet_template>"), 0, 0);
    // Replaces the tube worksheet's content with the chain.
    text.replace(sheet, gates);
    gxtest::TempEnv env;
    write(env.filePath(QStringLiteral("a.fcs")), sampleFcs());
    const QString path = env.filePath(QStringLiteral("chain.xml"));
    write(path, text.toStdString());
    CyDivaXmlLoader loader(path);
    loader.load();
    ASSERT_EQ(loader.experiments().size(), 1u);
    const auto root = loader.experiments().front().gate();
    ASSERT_NE(root, nullptr);
    // Counts the root plus each chain gate: 3001.
    EXPECT_EQ(root->allGates().size(), std::size_t(count + 1));
    const auto last = root->findGate(QStringLiteral("G%1").arg(count));
    ASSERT_NE(last, nullptr);
    ASSERT_NE(last->parent(), nullptr);
    EXPECT_EQ(last->parent()->name(), QStringLiteral("G%1").arg(count - 1));
}

TEST(CyXmlLoaderT, LoadsOnThePool)
{
    gxtest::TempEnv env;
    write(env.filePath(QStringLiteral("a.fcs")), sampleFcs());
    const QString path = env.filePath(QStringLiteral("export.xml"));
    write(path, kDiva);
    CyXmlLoaderT threaded(path);
    bool signalled = false;
    // The signal carries whether the load succeeded.
    QObject::connect(&threaded, &CyXmlLoaderT::xmlLoadedSignal, [&](bool loaded) { signalled = loaded; });
    EXPECT_FALSE(threaded.triedLoading());
    threaded.loadThreaded();
    // Blocks until the background load ends; the signal is expected to have arrived by then.
    threaded.waitForFinished();
    EXPECT_TRUE(threaded.isLoaded());
    EXPECT_TRUE(signalled);
    EXPECT_EQ(threaded.experiments().size(), 1u);
    CyXmlLoaderT none(QStringLiteral("x.txt"));
    none.loadThreaded();
    // No loader exists for a ".txt" file, so loadThreaded does not even try.
    EXPECT_FALSE(none.triedLoading());
}

} // namespace
