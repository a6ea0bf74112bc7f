/*
 * Turns recording entries into finished row values that a view reads by role. Dates are formatted
 * and paths converted once, when the rows are replaced inside a model reset, so later reads just
 * copy stored fields. An entry without a time is titled by its folder's name.
 */
#include "app/RecentRecordingsModel.h"

#include <QLocale>

#include <chrono>
#include <filesystem>

namespace reelwright {

void RecentRecordingsModel::show(const std::vector<RecentRecordings::Entry>& entries, const QStringList& recovered) {
    // Taken before the reset, so that swapping three entries for three others emits no
    // countChanged; views learn of the new rows from the reset itself.
    const int before = count();
    beginResetModel();
    rows_.clear();
    rows_.reserve(entries.size());
    for (const RecentRecordings::Entry& e : entries) {
        Row row;
        row.folder = QString::fromStdString(e.folder.string());
        QDateTime made;
        if (e.made)
            made = QDateTime::fromMSecsSinceEpoch(
                std::chrono::duration_cast<std::chrono::milliseconds>(e.made->time_since_epoch()).count());
        row.madeText = madeText(row.folder, made);
        row.duration = e.duration;
        // Compares the whole path text: a recovered folder spelled differently, such as with a
        // trailing slash, would not match.
        row.recovered = recovered.contains(row.folder);
        if (!e.thumbnail.empty()) row.thumbnail = QUrl::fromLocalFile(QString::fromStdString(e.thumbnail.string()));
        rows_.push_back(std::move(row));
    }
    endResetModel();
    if (count() != before) emit countChanged();
}

int RecentRecordingsModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : count();
}

QVariant RecentRecordingsModel::data(const QModelIndex& index, int role) const {
    // A valid index has a row of at least 0, so only the upper bound needs testing.
    if (!index.isValid() || index.row() >= count()) return {};
    const Row& row = rows_[std::size_t(index.row())];
    switch (role) {
    case folderRole: return row.folder;
    case Qt::DisplayRole:
    case labelRole: return QStringLiteral("Recording made ") + row.madeText;
    case madeTextRole: return row.madeText;
    case durationRole: return row.duration;
    case recoveredRole: return row.recovered;
    case thumbnailRole: return row.thumbnail;
    default: return {};
    }
}

QHash<int, QByteArray> RecentRecordingsModel::roleNames() const {
    return {{folderRole, "folder"},         {labelRole, "label"},         {madeTextRole, "madeText"},
            {durationRole, "duration"},     {recoveredRole, "recovered"}, {thumbnailRole, "thumbnail"}};
}

QString RecentRecordingsModel::madeText(const QString& folder, const QDateTime& made) {
    if (!made.isValid()) return QString::fromStdString(std::filesystem::path(folder.toStdString()).filename().string());
    // The C locale's short form as the list always showed it: the same text on every desktop.
    return QLocale::c().toString(made, QStringLiteral("d MMM yyyy HH:mm:ss"));
}

}  // namespace reelwright
