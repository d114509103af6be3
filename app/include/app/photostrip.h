#pragma once
// The strip of the folder's photos: a small picture of each, in the folder's order, made in
// the background; the photo shown is marked; a click, Enter or a double click opens one. In a
// window of its own beside the main one.

#include "app/jobs.h"

#include <QStringList>
#include <QWidget>

#include <functional>

class QListWidget;

class TPhotoStrip : public QWidget
{
public:
    explicit TPhotoStrip(QWidget *parent);
    ~TPhotoStrip() override;
    // The folder's photos (full paths) and the one shown. Pictures already made are kept; the
    // others are made, the ones in view first.
    void SetPhotos(const QStringList &photos, const QString &current);
    // The photo the window shows, marked.
    QString Current() const;
    QListWidget *List() const { return m_list; }
    // Whether every small picture has been made.
    bool Complete() const;

    std::function<void(const QString &photo)> OnOpen;

    static constexpr int Side = 96; // pixels of a small picture's longer side

private:
    void makeNext();

    QListWidget *m_list;
    QStringList m_photos;
    QString m_shown;   // the photo the window shows
    int m_making = -1; // the photo whose picture is being made, or -1
    TJobs m_jobs;      // last: its jobs end before the list goes
};
