// Temporary definitions for the value callbacks, the temporary-file store,
// encapsulated pixel data and the guarded copy; each goes when its real
// definition lands.  Until then those storage kinds are never entered, so
// these are only reached for memory storage.
#include <cstring>

#include "core/list.h"
#include "core/memory.h"
#include "objects/attribute_list.h"
#include "objects/message_object.h"
#include "objects/object_seams.h"
#include "objects/value_seams.h"
#include "qv3msg.h"

#include "objects/stream_seams.h"
