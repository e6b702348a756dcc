// The native DICOM XML model (PS3.19): the writer behind
// QV_Message_To_XML_Native.
#pragma once

#include "objects/records.h"
#include "qv3msg.h"
#include "streams/stream_context.h"

namespace qv::conversions {

int MessageToXMLNative(MsgObj* object, StreamWriteContext* context, int options);

}  // namespace qv::conversions
