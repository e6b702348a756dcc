// The valid-context table of a session: one entry per accepted
// presentation context of a BASE service, 1 + n for a META service of n
// SOP classes (all with the context's ID and transfer syntax).  The message
// layer finds the context of every message in it.
#pragma once

#include "network/association_records.h"

// Builds the table from the slots of the session's parameters (under the
// session lock), replacing any earlier table.  Empty slots and rejected
// contexts are passed over, as are contexts of no known service.  1; 2025
// when an accepted transfer syntax is not among the context's proposed
// ones or is unknown (logged); 2008 without memory.
int SetValidContext(SesObj* session);
