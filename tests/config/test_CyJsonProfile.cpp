/*
 * Exercises the JSON profile base through a subclass that stores each profile as an empty JSON
 * file. The tests check where profiles live, how stored files are listed and removed, and how
 * loading the default falls back to another profile. RecordingProfile keeps every name that load
 * is asked for, so a test can check the order in which loadDefault tries names. gxtest::TempEnv
 * points the user data folder at a temporary one, and gxtest::LogCapture collects the warnings.
 */
#include "config/CyJsonProfile.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace cyt;

namespace {

// A profile that loads any stored file and records what it was asked for.
class RecordingProfile : public CyJsonProfile
{
public:
    RecordingProfile() : CyJsonProfile("Recording") {}

    // The name is recorded before the existence check, so failed attempts are listed too. The
    // profile name is set only when the file is there.
    bool load(const QString& name) override
    {
        attempts << name;
        if (!QFileInfo::exists(toPath(name)))
            return false;
        setProfileName(name);
        return true;
    }
    // The kind's folder is created first because the temporary folder starts empty. Success needs
    // the open to work and both bytes of "{}" to be written.
    bool save(const QString& name) const override
    {
        QDir().mkpath(profilePath());
        QFile file(toPath(name));
        return file.open(QIODevice::WriteOnly) && file.write("{}") == 2;
    }
    // The default lives in a plain field, so loadDefault's first attempt can be steered per test.
    void setDefaultProfileName(const QString& name) override { mDefault = name; }
    QString defaultProfileName() const override { return mDefault; }

    using CyJsonProfile::setEdited;
    using CyJsonProfile::toPath;

    QStringList attempts;

private:
    QString mDefault = "ALL";
};

// An ASSERT in a void helper returns only from the helper, not from the calling test.
void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

} // namespace

TEST(CyJsonProfile, LivesInAFolderPerKindUnderTheUserDataFolder)
{
    gxtest::TempEnv env;
    RecordingProfile profile;
    EXPECT_EQ(profile.profileKind(), "Recording");
    EXPECT_EQ(profile.profilePath(), env.path() + "/profiles/Recording");
    EXPECT_EQ(profile.toPath("ALL"), env.path() + "/profiles/Recording/ALL.json");
    // A new profile has no name and is not edited until setEdited is called.
    EXPECT_TRUE(profile.profileName().isEmpty());
    EXPECT_FALSE(profile.isEdited());
    profile.setEdited();
    EXPECT_TRUE(profile.isEdited());

    // An explicit path replaces the derived folder, and toPath then joins names under it with a
    // .json suffix.
    profile.setProfilePath(env.filePath("mine"));
    EXPECT_EQ(profile.profilePath(), env.filePath("mine"));
    EXPECT_EQ(profile.toPath("x"), env.filePath("mine/x.json"));
}

TEST(CyJsonProfile, ListsJsonFilesSortedIgnoringCase)
{
    gxtest::TempEnv env;
    RecordingProfile profile;
    QDir().mkpath(profile.profilePath());
    // c.txt lacks the suffix and is not listed. x.json.json loses only its last .json and lists as
    // "x". The expected order A, b, x, Zeta holds only if case is ignored.
    for (const char* name : {"b.json", "A.json", "c.txt", "x.json.json", "Zeta.json"})
        touch(profile.profilePath() + "/" + name);
    // A folder named like a profile must not be listed as one.
    QDir().mkpath(profile.profilePath() + "/folder.json");

    gxtest::LogCapture log;
    // Finding profiles logs nothing.
    EXPECT_EQ(profile.profiles(), QStringList({"A", "b", "x", "Zeta"}));
    EXPECT_TRUE(log.messages().isEmpty());
}

TEST(CyJsonProfile, NoProfilesWarnsOnce)
{
    gxtest::TempEnv env;
    RecordingProfile profile;
    gxtest::LogCapture log;
    // An empty folder gives one warning, and that warning names the folder searched.
    EXPECT_TRUE(profile.profiles().isEmpty());
    ASSERT_EQ(log.messages().size(), 1);
    EXPECT_TRUE(log.contains("I could not find any profiles in"));
    EXPECT_TRUE(log.contains(profile.profilePath()));
}

TEST(CyJsonProfile, RemovesOnlyExistingProfiles)
{
    gxtest::TempEnv env;
    RecordingProfile profile;
    ASSERT_TRUE(profile.save("gone"));
    EXPECT_TRUE(QFileInfo::exists(profile.toPath("gone")));
    EXPECT_TRUE(profile.remove("gone"));
    EXPECT_FALSE(QFileInfo::exists(profile.toPath("gone")));

    gxtest::LogCapture log;
    // A second remove of the same name fails and logs the missing path.
    EXPECT_FALSE(profile.remove("gone"));
    EXPECT_TRUE(log.contains(profile.toPath("gone")));
    EXPECT_TRUE(log.contains("does not exist"));
}

TEST(CyJsonProfile, LoadDefaultFallsBackToTheFirstProfile)
{
    gxtest::TempEnv env;
    RecordingProfile profile;
    ASSERT_TRUE(profile.save("beta"));
    ASSERT_TRUE(profile.save("Alpha"));

    // The default "ALL" has no file, so the next attempt is the first listed profile.
    // Case-insensitive order puts Alpha before beta.
    EXPECT_TRUE(profile.loadDefault());
    EXPECT_EQ(profile.attempts, QStringList({"ALL", "Alpha"}));
    EXPECT_TRUE(profile.isLoaded("Alpha"));
    EXPECT_FALSE(profile.isLoaded("beta"));

    profile.attempts.clear();
    // When the default exists it is the only attempt.
    profile.setDefaultProfileName("beta");
    EXPECT_TRUE(profile.loadDefault());
    EXPECT_EQ(profile.attempts, QStringList({"beta"}));
    EXPECT_EQ(profile.profileName(), "beta");
}

TEST(CyJsonProfile, LoadDefaultWithoutProfilesWarns)
{
    gxtest::TempEnv env;
    RecordingProfile profile;
    gxtest::LogCapture log;
    // With nothing stored, loadDefault fails, warns and leaves the name empty.
    EXPECT_FALSE(profile.loadDefault());
    EXPECT_TRUE(log.contains("could not load profile"));
    EXPECT_TRUE(profile.profileName().isEmpty());
}

TEST(CyJsonProfile, FollowsARedirectedUserDataFolder)
{
    // The folder is derived when used, so a profile made earlier follows the current one.
    RecordingProfile profile;
    // The profile is built before TempEnv exists, yet its path lands in the temporary folder.
    gxtest::TempEnv env;
    EXPECT_EQ(profile.profilePath(), env.path() + "/profiles/Recording");
}
