/*
 * Checks the recent-file history kept by CyAppSettings: addRecentFile puts each path first, trims
 * the list to fifty entries and derives lastDirPath from the folder of the newest path.
 */
#include "config/CyAppSettings.h"

#include <QDir>

#include <gtest/gtest.h>

using cyt::CyAppSettings;

TEST(CyAppSettings, RecentFilesKeepTheNewestFifty)
{
    CyAppSettings settings;
    EXPECT_TRUE(settings.lastDirPath().isEmpty());

    for (int index = 1; index <= 51; ++index)
        settings.addRecentFile(QStringLiteral("/samples/%1/file-%1.fcs").arg(index));

    ASSERT_EQ(settings.recentFiles.size(), 50);
    EXPECT_EQ(settings.recentFiles.first(), "/samples/51/file-51.fcs");
    // Fifty-one adds push out only the first one, so the oldest entry left is file 2.
    EXPECT_EQ(settings.recentFiles.last(), "/samples/2/file-2.fcs");
    EXPECT_EQ(settings.lastDirPath(), QDir::cleanPath("/samples/51"));

    // Duplicates are kept: the list is a history.
    settings.addRecentFile("/samples/51/file-51.fcs");
    EXPECT_EQ(settings.recentFiles.count("/samples/51/file-51.fcs"), 2);
}

TEST(CyAppSettings, HandEditedOverlongHistoryIsTrimmedOnTheNextAdd)
{
    CyAppSettings settings;
    for (int index = 0; index < 60; ++index)
        settings.recentFiles.append(QStringLiteral("/old/%1.fcs").arg(index));

    settings.addRecentFile("/new.fcs");
    ASSERT_EQ(settings.recentFiles.size(), 50);
    EXPECT_EQ(settings.recentFiles.first(), "/new.fcs");
    // The sixty appended entries plus the new one are cut to fifty, keeping /new.fcs followed by
    // old entries 0 through 48.
    EXPECT_EQ(settings.recentFiles.last(), "/old/48.fcs");
}
