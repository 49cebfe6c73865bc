// The messages, the temporary files, the work memory and the replacement in
// one include, for the encoding side, which still uses all four.
#pragma once

#include "archiver/messages.h"
#include "archiver/replacement.h"
#include "archiver/temp_files.h"
#include "archiver/update_engine.h"
#include "archiver/work_memory.h"
