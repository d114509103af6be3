#pragma once
// The strip of the folder's photos: a small picture of each, in the folder's order, made in
// the background; the photo shown is marked; a click, Enter or a double click opens one, a
// click with Ctrl or Shift selects more (for a paste or an export). Each shows its verdict
// (stars, reject, label), set here with the cull keys on the photos selected, and a filter
// shows only those of a cull (all, not rejected, picks, so many stars or more). In a window
// of its own beside the main one, with the buttons that work on the photos selected.

#include "app/jobs.h"
#include "develop/culling.h"
#include "develop/recipe.h"

#include <QSet>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QListWidget;
class QPushButton;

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
    // The photos selected, in the folder's order (the shown one alone when nothing is).
    QStringList Selected() const;
    // What an export takes: the photos selected when more than one is; else, while a filter
    // is chosen, every photo it shows; else the shown one.
    QStringList ForExport() const;
    // The filter chosen (all photos: IsAll), and whether a photo passes it.
    Culling::TSelection Filter() const;
    void SetFilter(int index);
    QComboBox *FilterBox() const { return m_filter; }
    bool Shows(const QString &photo) const;
    // A photo's verdict as it is now, and as the strip shows it.
    void SetVerdict(const QString &photo, const Culling::TVerdict &verdict);
    Culling::TVerdict VerdictOf(const QString &photo) const;
    // A cull key pressed here: the verdict it makes of each photo selected, to keep.
    std::function<void(const QString &photo, const Culling::TVerdict &verdict)> OnVerdict;
    QPushButton *PasteButton() const { return m_paste; }
    QPushButton *ExportButton() const { return m_export; }
    // Whether every small picture has been made.
    bool Complete() const;

    // The screen's colour profile (empty: sRGB): each small picture is shown in the screen's
    // colours from its photo's profile, as the view shows the photo.
    std::function<QByteArray()> DisplayProfile;
    // A photo's recipe, when it has one: its small picture shows it, marked as edited.
    std::function<std::optional<TRecipe>(const QString &photo)> RecipeOf;
    // The photo's recipe has changed: its small picture is made again.
    void Edited(const QString &photo);

    std::function<void(const QString &photo)> OnOpen;
    // Paste edit (Ctrl+Shift+V) and Export… (Ctrl+Shift+E), on the photos selected.
    std::function<void()> OnPaste, OnExport;

    static constexpr int Side = 96; // pixels of a small picture's longer side

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void makeNext();
    // The small picture with the photo's verdict drawn on it, as its icon.
    void showIcon(int row);
    void applyFilter();

    QListWidget *m_list;
    QComboBox *m_filter;
    QHash<QString, Culling::TVerdict> m_verdicts;
    QPushButton *m_paste, *m_export;
    QStringList m_photos;
    QString m_shown;       // the photo the window shows
    int m_making = -1;     // the photo whose picture is being made, or -1
    QSet<QString> m_stale; // photos edited while their picture was being made
    TJobs m_jobs;          // last: its jobs end before the list goes
};
