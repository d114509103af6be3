/*
 * Runs work on a task and hands the outcome back through a queued call. Both starters store a
 * failure's text in the shared job, whose captured pointer keeps it alive until that call, which
 * tests Self before going on.
 */
#include "app/previewjobs.h"

#include "app/Unit1.h"

#include "core/threading.h"
#include "ui/dialogs.h"

void StartPreviewJob(std::shared_ptr<TPreviewJob> job)
{
    TTask::Run([job] {
        try {
            ApplyLookParallel(job->Mapping->Data(), job->SelectedLUT);
        } catch (const EAggregateException &e) {
            // The rows' own failures say what went wrong; the bundle's text does not.
            job->Failed = true;
            QStringList inner = e.InnerMessages;
            inner.removeDuplicates();
            job->ErrorMessage = inner.isEmpty() ? e.Message : inner.join(QStringLiteral("; "));
        } catch (const std::exception &e) {
            job->Failed = true;
            job->ErrorMessage = ExceptionMessage(e);
        }
        // Queued after failure as well as success, so FinishPreviewJob can be called with Failed
        // set.
        TThread::Queue([job] {
            if (job->Self)
                FinishPreviewJob(job);
        });
    });
}

void StartBackgroundWork(std::shared_ptr<TBackgroundWork> work)
{
    TTask::Run([work] {
        bool failed = false;
        try {
            if (work->TaskProc)
                work->TaskProc();
        } catch (const std::exception &e) {
            failed = true;
            work->ErrorMessage = ExceptionMessage(e);
        }
        TThread::Queue([work, failed] {
            // Tested when the queued call runs, not when the work ends; work overtaken meanwhile
            // is dropped along with its error message.
            if (!work->Self || !work->StillCurrent())
                return;
            if (failed)
                ShowMessage(QStringLiteral("Error during background execution: ") +
                            work->ErrorMessage);
            else if (work->OnCompletion)
                work->OnCompletion();
        });
    });
}
