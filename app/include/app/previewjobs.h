#pragma once
// Background work of the window. A preview job takes a copy of the working picture through
// one look on a pool thread and comes back to the form on the UI thread as a value: the look
// it was made for, the token it was made under, the picture or the error. The form drops a
// result whose token is no longer current. Workers never touch the form or its controls.

#include "core/bitmap.h"
#include "core/types.h"
#include "engine/lookfile.h"
#include "engine/looks.h"

#include <QPointer>

#include <memory>
#include <optional>

class TForm1;

struct TPreviewJob {
    QPointer<TForm1> Self;
    std::int32_t LocalToken = 0;
    TLookId Look = TLookId::Original;
    // The look: its lookup image or .cube lattice, held for as long as the job runs.
    TLookData SelectedLUT;
    // The job's own copy of the working picture, mapped for reading and writing until the
    // job is finished on the UI thread (Mapping goes before Copy).
    std::unique_ptr<TBitmap> Copy;
    std::optional<TScopedMap> Mapping;
    bool Failed = false;
    QString ErrorMessage; // the engine's failure, copied on the pool thread
};

// Runs the engine over the job's mapped copy on a pool thread, then finishes the job on the
// UI thread (FinishPreviewJob), unless the form is gone by then.
void StartPreviewJob(std::shared_ptr<TPreviewJob> job);
// The form's side of a finished job: files or drops it (defined with the form).
void FinishPreviewJob(const std::shared_ptr<TPreviewJob> &job);

// General work under the form's job token: TaskProc on a pool thread, then OnCompletion on
// the UI thread if no newer request came in between; a current failure is shown with
// "Error during background execution: ".
struct TBackgroundWork {
    TProc TaskProc;
    TProc OnCompletion;
    QPointer<TForm1> Self;
    std::int32_t LocalToken = 0;
    std::function<bool()> StillCurrent; // asked on the UI thread
    QString ErrorMessage;
};
void StartBackgroundWork(std::shared_ptr<TBackgroundWork> work);
