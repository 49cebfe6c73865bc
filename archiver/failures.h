// What this header declared before it was split: the messages, the
// temporary files, the work memory, the replacement and the newest time
// stamp, in one include for the encoding side, which still uses them.
#pragma once

#include "archiver/messages.h"
#include "archiver/replacement.h"
#include "archiver/temp_files.h"
#include "archiver/update_engine.h"
#include "archiver/work_memory.h"
