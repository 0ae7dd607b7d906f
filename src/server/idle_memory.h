#pragma once

#include "core/chores.h"

namespace korvane {

/// Has the chores give freed memory back to the system whenever the server has come to rest, and each second for a few
/// seconds after `release_memory_soon`: at most once a second in all, however often that is called.
void release_memory_when_idle(Chores& chores);

/// For when much has just been let go of, such as a closed workspace's samples, decoders and script threads. These
/// end over the next seconds, and their memory goes back as they do.
void release_memory_soon();

}  // namespace korvane
