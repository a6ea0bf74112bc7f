#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <vector>

#include "recording/RecentRecordings.h"

namespace reelwright {

/// The start screen's list of recordings, one row per `RecentRecordings::Entry`, in the
/// order given (newest first). Rows are plain values copied in by `show`; the view only
/// binds to their roles:
///
///   folder     the recording's folder (text), what the model's commands take
///   label      "Recording made 7 Mar 2025 14:05:09", the row's title
///   madeText   "7 Mar 2025 14:05:09": when it was made, the same in every locale; the
///              folder's name when that is unknown
///   duration   its movie's length in seconds
///   recovered  whether a crash had cut it short (one of the recovered folders)
///   thumbnail  a file URL of its first frame; empty when there is none
///
/// Threads: a GUI-thread object.
class RecentRecordingsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the application model lists the recordings")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { folderRole = Qt::UserRole + 1, labelRole, madeTextRole, durationRole, recoveredRole, thumbnailRole };

    using QAbstractListModel::QAbstractListModel;

    /// Replaces every row: `entries` in their order, those whose folder is in `recovered`
    /// marked so.
    void show(const std::vector<RecentRecordings::Entry>& entries, const QStringList& recovered);

    int count() const { return int(rows_.size()); }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    /// When a recording was made as its row shows it, "d MMM yyyy HH:mm:ss" in local time
    /// with English month names; without a time, the name of its `folder`.
    static QString madeText(const QString& folder, const QDateTime& made);

signals:
    void countChanged();

private:
    struct Row {
        QString folder;
        QString madeText;
        double duration = 0;
        bool recovered = false;
        QUrl thumbnail;
    };
    std::vector<Row> rows_;
};

}  // namespace reelwright
