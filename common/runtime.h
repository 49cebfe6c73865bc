// The runtime library both programs share, in one include: console output
// and number forms, the listing columns, strings and memory, paths, the
// wildcard match, the garbling key, the text file reader and the wrappers
// over the DOS services. Each part has its own header for code that needs
// only that part.
//
// The library holds no policy: nothing here ends the program, except
// loadTextFile, which calls the handler set with setTextFileFatal when memory
// runs out.
#pragma once

#include "common/dos_wrappers.h"
#include "common/garble_key.h"
#include "common/listing_columns.h"
#include "common/output.h"
#include "common/paths.h"
#include "common/strings.h"
#include "common/text_file.h"
#include "common/wildcard.h"
