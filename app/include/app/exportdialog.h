#pragma once
// Export…: the photos chosen, each through its own edit, written to a folder with a type,
// quality, long edge, a name pattern, sRGB or not and their metadata or not (remembered as
// the last used); a count as they go, Cancel, and at the end what was written and what not.
// Names already taken are never replaced without asking: replace, skip or keep both.

#include "app/exportrun.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTimer;

class TExportDialog : public QDialog
{
public:
    explicit TExportDialog(QWidget *parent);
    ~TExportDialog() override;

    // The photos to export (their edits as they are now); the choices last used shown.
    void SetItems(const QList<TExportItem> &items);
    TExportChoices Choices() const;
    void SetChoices(const TExportChoices &choices);
    // Exports, as the Export button does.
    void Start();
    bool Running() const { return m_run.Running(); }
    // What the last run did, as shown at its end (empty before).
    QString Summary() const;

protected:
    void reject() override; // Escape / Cancel: stops a run, else closes
    // The window it is modal to, made active while it shows (a window manager may give that
    // window the focus as the dialog appears), passes the focus on to it.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showExample();
    void showProgress();
    void finished(const TExportRun::TSummary &summary);

    QList<TExportItem> m_items;
    QStringList m_skipped;
    QString m_folderOfRun;
    QLabel *m_what, *m_example, *m_summary;
    QLineEdit *m_folder, *m_pattern;
    QComboBox *m_type;
    QSpinBox *m_quality, *m_edge;
    QComboBox *m_chroma;
    QComboBox *m_sharpen;
    QCheckBox *m_resize, *m_srgb, *m_metadata;
    QProgressBar *m_progress;
    QPushButton *m_start, *m_cancel;
    QTimer *m_tick;
    TExportRun m_run; // last: a run ends before the rest goes
};
