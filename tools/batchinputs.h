#pragma once
// lutlook-batch's inputs: those given, those listed in a file, the shard of them this run
// takes, and those of them a cull chose.

#include "batchoptions.h"

namespace Batch
{
// Adds the inputs of --files-from, then keeps this run's shard, numbering each among all.
// The program's arguments as the system gave them (their bytes) open inputs whose names are
// not valid UTF-8 by those bytes. Returns what is wrong (a list that cannot be read), or
// nothing.
QString GatherInputs(Options &options, const QList<QByteArray> &arguments = {});

// Leaves out the inputs --min-rating, --picks or --label do not choose; how many it left out.
int ChooseInputs(Options &options);
} // namespace Batch
