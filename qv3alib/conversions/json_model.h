// The DICOM JSON model: the writer behind QV_Message_To_Json and the reader
// behind QV_Json_To_Message.
#pragma once

#include <jansson.h>

#include "objects/records.h"
#include "streams/stream_context.h"

namespace qv::conversions {

// Writes the object's attributes as one JSON document into the context.
int MessageToJson(MsgObj* object, StreamWriteContext* context, int options);
class InlineBinaryFilter;
struct JanssonFunctions;
// Creates the attributes a parsed JSON object describes, items `depth` deep;
// InlineBinary placeholders resolve through `inlineBinary` (may be null).
int JsonToMessage(const JanssonFunctions& js, MsgObj* object, json_t* root, int depth,
                  const InlineBinaryFilter* inlineBinary);

}  // namespace qv::conversions
