#pragma once
// The --kinds list of fix-dir and check.
#include "logic/FolderBatch.h"

#include <string>

namespace tkv::cli {

// "t0,g0,tkv,grw" in any order and letter case; false names the bad entry.
bool ParseKinds(const std::string& List, TBatchKinds& Kinds, std::string& Bad);

} // namespace tkv::cli
