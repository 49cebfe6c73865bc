// Thin wrappers over the DOS services.
#include "common/dos_wrappers.h"

namespace lampo {

char getSwitchChar() { return dos::switchChar(); }

}  // namespace lampo
