/*
 * Keeps the built revision out of `version.h`, sparing its includers a recompile.
 */
#include "server/version.h"

#include "server/built_revision.h"

namespace korvane {

const char* const COMMIT = BUILT_COMMIT;
const char* const BUILD_DATE = BUILT_DATE;

}  // namespace korvane
