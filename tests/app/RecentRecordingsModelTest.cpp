/*
 * Checks the list of recent recordings from folders on disk to the values a view reads. The first
 * test writes folders with chosen names and file times, lists them with RecentRecordings::list,
 * passes the result to show() and reads each row back by role. The second builds its entries by
 * hand, to reach the label used when no time is known and to count the change signals across
 * successive calls of show().
 */
#include <gtest/gtest.h>

#include <QLocale>

#include <chrono>
#include <ctime>
#include <fstream>

#include "app/RecentRecordingsModel.h"
#include "recording/RecordingFolders.h"
#include "support/MediaTestSupport.h"

namespace reelwright {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

/// The local time `year`-`month`-`day` `hour`:`minute`:`second`.
std::chrono::system_clock::time_point localTime(int year, int month, int day, int hour, int minute, int second) {
    // std::tm counts years from 1900 and months from 0, so March 2025 is stored as 125 and 2.
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // A negative value makes mktime work out whether daylight saving applies; a fixed 0 could move
    // summer times by an hour.
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

/// A finished recording folder as the list finds it: a movie (not a playable one) and its
/// description, the movie last written at `written`.
fs::path writeFolder(const fs::path& folder, std::chrono::system_clock::time_point written) {
    fs::create_directories(folder);
    std::ofstream(folder / RecordingFolders::movieName) << "not a movie";
    std::ofstream(folder / RecordingFolders::eventsName) << "{}";
    // Set after the movie is written and its temporary stream closed, since writing would replace
    // the time again.
    fs::last_write_time(folder / RecordingFolders::movieName, fs::file_time_type::clock::from_sys(written));
    return folder;
}

QVariant role(const RecentRecordingsModel& list, int row, RecentRecordingsModel::Role role) {
    return list.data(list.index(row), role);
}

TEST(RecentRecordingsModelTest, RowsAreTheListedFoldersNewestFirstLabelledWithTheirTimeInEveryLocale) {
    ScratchFolder dir;
    const fs::path recordings = dir.path("recordings");
    // Older than every time in the folder names. If the rows took the movie's time instead of the
    // name's, the three dated folders would read 1 Jan 2020 and sort below the freely named one.
    const auto whenever = localTime(2020, 1, 1, 0, 0, 0);
    const fs::path crashed = writeFolder(recordings / "Recording 2025-03-07 at 14.05.09", whenever);
    // The same second as the folder above, told apart by the suffix; the suffixed one is expected
    // first.
    writeFolder(recordings / "Recording 2025-03-07 at 14.05.09 2", whenever);
    writeFolder(recordings / "Recording 2024-11-02 at 09.00.00", whenever);
    writeFolder(recordings / "Holiday take", localTime(2025, 1, 2, 3, 4, 5));  // named freely: its movie's time

    const QLocale before;
    // The list is filled under a German default, yet the expected texts keep English month names
    // and order. The previous default is put back before the rows are checked.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    RecentRecordingsModel list;
    // The second argument names the recovered folders by path, so one of the two folders with
    // equal times is marked and the other is not.
    list.show(RecentRecordings::list(recordings, dir.path("thumbnails")), {QString::fromStdString(crashed.string())});
    QLocale::setDefault(before);

    struct Row {
        const char* folder;
        const char* madeText;
        bool recovered;
    };
    const std::vector<Row> expected = {{"Recording 2025-03-07 at 14.05.09 2", "7 Mar 2025 14:05:09", false},
                                       {"Recording 2025-03-07 at 14.05.09", "7 Mar 2025 14:05:09", true},
                                       {"Holiday take", "2 Jan 2025 03:04:05", false},
                                       {"Recording 2024-11-02 at 09.00.00", "2 Nov 2024 09:00:00", false}};
    // Fatal on a mismatch, because the loop below indexes the expected rows by the model's count.
    ASSERT_EQ(list.count(), int(expected.size()));
    ASSERT_EQ(list.rowCount(), int(expected.size()));
    for (int i = 0; i < list.count(); ++i) {
        SCOPED_TRACE(i);
        const Row& row = expected[std::size_t(i)];
        EXPECT_EQ(role(list, i, RecentRecordingsModel::folderRole).toString().toStdString(),
                  (recordings / row.folder).string());
        EXPECT_EQ(role(list, i, RecentRecordingsModel::madeTextRole).toString().toStdString(), row.madeText);
        EXPECT_EQ(role(list, i, RecentRecordingsModel::labelRole).toString().toStdString(),
                  std::string("Recording made ") + row.madeText);
        EXPECT_EQ(role(list, i, RecentRecordingsModel::recoveredRole).toBool(), row.recovered);
        // Not a movie: no length and no picture.
        EXPECT_EQ(role(list, i, RecentRecordingsModel::durationRole).toDouble(), 0);
        EXPECT_TRUE(role(list, i, RecentRecordingsModel::thumbnailRole).toUrl().isEmpty());
    }
    // One past the last row must yield an invalid value, not a stale or default label.
    EXPECT_FALSE(list.data(list.index(list.count()), RecentRecordingsModel::labelRole).isValid());
}

TEST(RecentRecordingsModelTest, WithoutATimeTheRowIsNamedAfterItsFolderAndEveryShowReplacesTheRows) {
    ScratchFolder dir;
    const fs::path empty = dir.path("Recording begun");
    fs::create_directories(empty);
    // The folder has neither a time in its name nor a movie to take one from, so the entry below
    // carries no time.
    ASSERT_FALSE(RecentRecordings::madeAt(empty));

    RecentRecordingsModel list;
    int counts = 0;
    QObject::connect(&list, &RecentRecordingsModel::countChanged, [&] { ++counts; });
    RecentRecordings::Entry entry{empty, RecentRecordings::madeAt(empty), 2.5, dir.path("first.png")};
    // The same entry twice makes two rows, as duplicates are not merged, and the count is
    // announced once for the whole call, not once per row.
    list.show({entry, entry}, {});
    EXPECT_EQ(counts, 1);
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(role(list, 0, RecentRecordingsModel::labelRole).toString().toStdString(), "Recording made Recording begun");
    EXPECT_EQ(role(list, 0, RecentRecordingsModel::durationRole).toDouble(), 2.5);
    EXPECT_EQ(role(list, 0, RecentRecordingsModel::thumbnailRole).toUrl(),
              QUrl::fromLocalFile(QString::fromStdString(dir.path("first.png").string())));

    list.show({entry}, {});
    EXPECT_EQ(counts, 2);
    EXPECT_EQ(list.count(), 1);
    // One row replaces one row, so countChanged stays silent.
    list.show({entry}, {});
    EXPECT_EQ(counts, 2) << "the same number of rows";
}

}  // namespace
}  // namespace reelwright
