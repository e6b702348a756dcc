// qv3file -v: the conditional attributes (Type 1C and 2C) whose condition
// does not hold are emptied, and Type 2 sequences without items get an
// empty one, so that the written file keeps to its IOD.
#pragma once

namespace qv::qv3file {

// 1, or the first failing status.
int PruneConditionals(int objectId);

}  // namespace qv::qv3file
